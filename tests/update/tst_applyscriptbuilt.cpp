// The apply script in its mode for a bundle the application built from a delta: no image, the
// built bundle checked and swapped in as a copied one would be. Run for real by bash, with the
// Linux stand-ins first on its PATH.
#include "ApplyScriptRun.h"
#include "BundleFixture.h"
#include "update/ApplyScript.h"
#include "update/BundleDelta.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace BundleFixture;

namespace {

// Where the bundle handed to the script lies.
enum class Built {
    Beside,          // new.app in a staging folder beside the target, as the application makes it
    OtherVersion,    // the same, of a version that was not offered
    NoExecutable,    // the same, without its executable
    Elsewhere,       // new.app in a folder of that name that is not beside the target
    LinkedStaging,   // the staging folder beside the target is a link to one elsewhere
    LinkedBundle,    // new.app is a link to a bundle elsewhere
    OtherName,       // a bundle in the staging folder not named new.app
    ChangedSince,    // new.app beside the target, changed after the application built it
};

constexpr int startLimitSeconds = 2;

bool writeText(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable || QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

Q_DECLARE_METATYPE(Built)
Q_DECLARE_METATYPE(BundleFixture::Start)

class TestApplyScriptBuilt : public QObject
{
    Q_OBJECT

private slots:
    void builtBundle_data();
    void builtBundle();
};

void TestApplyScriptBuilt::builtBundle_data()
{
    QTest::addColumn<Built>("built");
    QTest::addColumn<Start>("newStart");
    QTest::addColumn<QString>("startedLabel");
    QTest::addColumn<QString>("failedStep");

    QTest::newRow("swaps the built bundle in and starts it") << Built::Beside << Start::Confirms << "new" << "";
    QTest::newRow("a built bundle that cannot start is rolled back") << Built::Beside << Start::ExitsAtOnce << "old" << "nostart";
    QTest::newRow("a built bundle of another version") << Built::OtherVersion << Start::Confirms << "old" << "version";
    QTest::newRow("a built bundle without its executable") << Built::NoExecutable << Start::Confirms << "old" << "executable";
    QTest::newRow("not beside the target") << Built::Elsewhere << Start::Confirms << "old" << "copy";
    QTest::newRow("the staging folder a link") << Built::LinkedStaging << Start::Confirms << "old" << "copy";
    QTest::newRow("the built bundle a link") << Built::LinkedBundle << Start::Confirms << "old" << "copy";
    QTest::newRow("another name in the staging folder") << Built::OtherName << Start::Confirms << "old" << "copy";
    QTest::newRow("changed after it was built") << Built::ChangedSince << Start::Confirms << "old" << "verify";
}

void TestApplyScriptBuilt::builtBundle()
{
    QFETCH(Built, built);
    QFETCH(Start, newStart);
    QFETCH(QString, startedLabel);
    QFETCH(QString, failedStep);
    const bool swapped = failedStep.isEmpty() || failedStep == u"nostart";

    QTemporaryDir work;
    QVERIFY(work.isValid());
    ApplyScriptRun run(work.path());
    run.wrappers = work.filePath(QStringLiteral("wrappers"));
    const QString logs = work.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(run.makeFolders());
    QVERIFY(run.install());
    const QString targetParent = QFileInfo(run.target).absolutePath();

    // The staging folder as the application leaves it, or one that is not that.
    const QString staging = targetParent + QStringLiteral("/.quelmari-update-Ab3xY9");
    const QString other = work.filePath(QStringLiteral("other/.quelmari-update-Ab3xY9"));
    QString builtApp = staging + QStringLiteral("/new.app");
    switch (built) {
    case Built::Beside:
    case Built::OtherVersion:
    case Built::NoExecutable:
    case Built::ChangedSince:
        QVERIFY(makeBundle(staging, QStringLiteral("new.app"), QStringLiteral("new"), newStart));
        break;
    case Built::Elsewhere:
        QVERIFY(makeBundle(other, QStringLiteral("new.app"), QStringLiteral("new")));
        builtApp = other + QStringLiteral("/new.app");
        break;
    case Built::LinkedStaging:
        QVERIFY(makeBundle(other, QStringLiteral("new.app"), QStringLiteral("new")));
        QVERIFY(QFile::link(other, staging));
        break;
    case Built::LinkedBundle:
        QVERIFY(makeBundle(other, QStringLiteral("new.app"), QStringLiteral("new")));
        QVERIFY(QDir().mkpath(staging));
        QVERIFY(QFile::link(other + QStringLiteral("/new.app"), builtApp));
        break;
    case Built::OtherName:
        QVERIFY(makeBundle(staging, QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
        builtApp = staging + QStringLiteral("/Quelmari Design.app");
        break;
    }
    if (built == Built::OtherVersion) {
        const QString plist = builtApp + QStringLiteral("/Contents/Info.plist");
        QFile file(plist);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll().replace(fixtureVersion, "6.6.6");
        file.close();
        QVERIFY(writeText(plist, text));
    }
    if (built == Built::NoExecutable)
        QVERIFY(QFile::remove(builtApp + QStringLiteral("/Contents/MacOS/QuelmariDesign")));
    // The tree digest the application checked once it had built the bundle.
    const std::optional<QByteArray> digest = BundleDelta::treeDigest(builtApp);
    QVERIFY(digest || built == Built::LinkedStaging || built == Built::LinkedBundle);
    if (built == Built::ChangedSince)
        QVERIFY(writeText(builtApp + QStringLiteral("/Contents/Resources/label"), "new, and something else"));
    const QStringList otherBefore = QFileInfo::exists(other) ? entries(other + QStringLiteral("/new.app/Contents")) : QStringList();

    for (const char *tool : {"hdiutil", "xattr", "open", "codesign", "ditto"})
        QVERIFY(writeLoggingWrapper(run.wrappers, QString::fromLatin1(tool), QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool)));
    QVERIFY(writeLoggingWrapper(work.path(), QStringLiteral("quelmari-exchange"), QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE")));
    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("QUELMARI_TEST_LOGS"), logs);
    for (const char *tool : {"hdiutil", "xattr", "open", "codesign", "ditto"})
        environment.insert(QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool), standInDir() + u'/' + QString::fromLatin1(tool));
    environment.insert(QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE"), exchangeHelper());

    // No image, no digest: only the built bundle.
    QVERIFY(run.writeScript(applyScriptText(2147483647, QString(), run.target,
                                            QString::fromLatin1(digest.value_or(QByteArray(32, 'x')).toHex()),
                                            QString::fromLatin1(fixtureVersion),
                                            run.target, startLimitSeconds, builtApp)
                                .value()));
    QByteArray output;
    const int code = run.run(environment, 30000, &output);
    QVERIFY2(code == (swapped ? 0 : 1), output.constData());

    QTRY_COMPARE_WITH_TIMEOUT(markerLines(run.marker).size(), failedStep == u"nostart" ? 2 : 1, 10000);
    QCOMPARE(markerLines(run.marker).last().section(u' ', 0, 0), startedLabel);
    QCOMPARE(bundleLabel(run.target), startedLabel);

    // Nothing was attached or copied; the built bundle was checked and swapped in as it was.
    QVERIFY(loggedCalls(logs, QStringLiteral("hdiutil")).isEmpty());
    QVERIFY(loggedCalls(logs, QStringLiteral("ditto")).isEmpty());
    const QList<QStringList> exchange = loggedCalls(logs, QStringLiteral("quelmari-exchange"));
    if (swapped) {
        QCOMPARE(exchange.value(0), (QStringList{builtApp, run.target}));
        QCOMPARE(loggedCalls(logs, QStringLiteral("codesign")).value(0),
                 (QStringList{QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), builtApp}));
        QCOMPARE(loggedCalls(logs, QStringLiteral("xattr")),
                 (QList<QStringList>{{QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), builtApp}}));
    } else {
        QVERIFY(exchange.isEmpty());
    }

    // A staging folder of the application's goes with the run; anything else is left as it was.
    QStringList left = entries(targetParent);
    left.removeAll(QStringLiteral("Quelmari Design.app"));
    const bool ownStaging = built == Built::Beside || built == Built::OtherVersion || built == Built::NoExecutable
        || built == Built::ChangedSince;
    if (ownStaging) {
        QCOMPARE(left, QStringList());
    } else if (built != Built::Elsewhere) {
        // Refused before the script takes it for its own: the next launch's recovery sweeps it.
        QCOMPARE(left, QStringList{QFileInfo(staging).fileName()});
    }
    if (!otherBefore.isEmpty())
        QCOMPARE(entries(other + QStringLiteral("/new.app/Contents")), otherBefore);

    QFile failure(work.filePath(QStringLiteral("install_failure")));
    if (failedStep.isEmpty()) {
        QVERIFY(!failure.exists());
    } else {
        QVERIFY(failure.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(failure.readAll().simplified().split(' ').value(0)), failedStep);
    }
}

QTEST_GUILESS_MAIN(TestApplyScriptBuilt)
#include "tst_applyscriptbuilt.moc"
