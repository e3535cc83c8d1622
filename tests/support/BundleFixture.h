#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Fixture bundles for the tests that run the apply script and the stand-ins.
namespace BundleFixture {

// What a fixture application does once it has noted its start: leave the mark of a version
// that started ($QUELMARI_TEST_CONFIRMATION) and exit; exit at once without it; never end;
// never end, and ignore SIGTERM.
enum class Start { Confirms, ExitsAtOnce, Hangs, HangsIgnoringTerm };

// "<parent>/<name>" laid out as a bundle whose executable appends "<label> <nanoseconds> <pid>"
// to the file named by $QUELMARI_TEST_MARKER when started, then does as start says. Its version
// is fixtureVersion, and its Contents/Helpers holds (a link to) the build's quelmari-preflight,
// as a built bundle does.
bool makeBundle(const QString &parent, const QString &name, const QString &label, Start start = Start::Confirms);

inline constexpr char fixtureVersion[] = "9.9.9";

// The checking helper the build puts into the bundle.
QString preflightHelper();

// The label of the bundle at path, or an empty text when there is none.
QString bundleLabel(const QString &bundle);

// The ctest label of every test that drives the Linux stand-ins.
inline constexpr char standInsLabel[] = "standins";

// The stand-ins of the source tree. Ends the test (qFatal) unless it carries standInsLabel
// (QUELMARI_TEST_LABELS, set by quelmari_add_test).
QString standInDir();

// Runs a program to its end (at most timeoutMs); its exit code, or -1 when it did not finish.
int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 30000, QByteArray *output = nullptr);

// The lines of the marker file: "<label> <nanoseconds> <pid>".
QStringList markerLines(const QString &marker);

// The exchange helper the build puts into the bundle.
QString exchangeHelper();

// An executable "<folder>/<name>" that notes its arguments in "$QUELMARI_TEST_LOGS/<name>.log"
// (and its name in "$QUELMARI_TEST_LOGS/order") and then runs the program named by the environment variable realProgramVariable (the
// stand-in, the real helper or a stub), with the same arguments.
bool writeLoggingWrapper(const QString &folder, const QString &name, const QString &realProgramVariable);

// The names of the logging wrappers, one a call, in the order of the calls.
QStringList loggedOrder(const QString &logs);

// The calls a logging wrapper noted, in order, each its list of arguments.
QList<QStringList> loggedCalls(const QString &logs, const QString &name);

} // namespace BundleFixture
