// quelmari-release, run as the publisher runs it: the real executable, real files, a real
// ISO 9660 image, and the client's own decoder and update check reading what it wrote.
#include "DiskImage.h"
#include "TestBytes.h"
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "ui/UpdateTexts.h"
#include "update/BundleDelta.h"
#include "update/ManifestSignature.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateCheckDecision.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString tool = QStringLiteral(QUELMARI_BINARY_DIR "/quelmari-release");
const QString data = QStringLiteral(QUELMARI_TEST_DATA);
const QString packageUrl = QStringLiteral("https://downloads.example.com/releases/Quelmari-Design-2.3.4.dmg");
const QByteArray previousOutput = "the manifest published before\n";

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Options as name -> value; an empty value leaves the option out.
using Options = QList<std::pair<QString, QString>>;

QStringList argumentsOf(const QString &command, const Options &options)
{
    QStringList arguments{command};
    for (const auto &[name, value] : options)
        if (!value.isEmpty())
            arguments << QStringLiteral("--") + name << value;
    return arguments;
}

Options withOptions(Options options, const Options &changes)
{
    for (const auto &change : changes) {
        auto found = std::find_if(options.begin(), options.end(), [&](const auto &o) { return o.first == change.first; });
        if (found != options.end())
            found->second = change.second;
        else
            options.append(change);
    }
    return options;
}

// A control or format character anywhere but the line feeds that end the lines.
bool holdsUnprintable(const QByteArray &text)
{
    for (const char32_t c : QString::fromUtf8(text).toUcs4())
        if ((c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || QChar::category(c) == QChar::Other_Format)
            return true;
    return false;
}

} // namespace

class TestReleaseTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusals_data();
    void refusals();
    void accepted_data();
    void accepted();
    void manifestRoundTripsThroughTheClient();
    void versionFromTheBundle();
    void keygenSignAndVerify();
    void expiryIsWrittenAndSigned_data();
    void expiryIsWrittenAndSigned();
    void signKeepsOrRenewsTheExpiry();
    void helpNamesEveryOption();
    void verifyNamesWhatIsWrong_data();
    void verifyNamesWhatIsWrong();
    void neverWritesThroughALink_data();
    void neverWritesThroughALink();
    void keyOpenToOthersIsWarnedAbout_data();
    void keyOpenToOthersIsWarnedAbout();
    void deltaBetweenImagesGoesIntoTheSignedManifest();
    void deltaRefusals_data();
    void deltaRefusals();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    Options baseOptions() const;

    QTemporaryDir m_dir;
    QString m_key;
    QByteArray m_publicKey;
    QString m_image;  // an ISO 9660 image holding "Quelmari Design.app" at version 2.3.4
    QString m_bundle; // that bundle's folder
    QString m_delta;  // a delta from an earlier bundle to m_bundle
};

void TestReleaseTool::initTestCase()
{
    QVERIFY2(QFileInfo(tool).isExecutable(), "quelmari-release is not built");
    QVERIFY(m_dir.isValid());
    m_key = path(QStringLiteral("publisher.key"));
    const Run keygen = runTool({QStringLiteral("keygen"), QStringLiteral("--out"), m_key});
    QCOMPARE(keygen.exitCode, 0);
    m_publicKey = keygen.out.trimmed();

    m_bundle = path(QStringLiteral("content/Quelmari Design.app"));
    QVERIFY(QDir().mkpath(m_bundle + QStringLiteral("/Contents/MacOS")));
    QVERIFY(QFile::copy(TestData::path(data, QStringLiteral("Info.plist")), m_bundle + QStringLiteral("/Contents/Info.plist")));
    QVERIFY(writeFile(m_bundle + QStringLiteral("/Contents/MacOS/QuelmariDesign"), "#!/bin/sh\n"));
    m_image = path(QStringLiteral("Quelmari-Design-2.3.4.dmg"));
    QVERIFY(DiskImage::make(path(QStringLiteral("content")), m_image));

    // Notes as an editor or a joined pair of files leaves them.
    QVERIFY(writeFile(path(QStringLiteral("notes-bom.txt")), "\xEF\xBB\xBFone\ntwo\n\nthr\xEF\xBB\xBF" "ee\n"));
    QVERIFY(writeFile(path(QStringLiteral("notes-escape.txt")), "one\n\x1B[2Jtwo\n"));
    QVERIFY(writeFile(path(QStringLiteral("notes-override.txt")), "one\ntwo \xE2\x80\xAE three\n"));
    QVERIFY(writeFile(path(QStringLiteral("notes-crlf.txt")), "\xEF\xBB\xBFone\r\n  two\t\r\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("previous.fifo"))).constData(), 0600), 0);

    const QString earlier = path(QStringLiteral("earlier/Quelmari Design.app"));
    QVERIFY(QDir().mkpath(earlier + QStringLiteral("/Contents/MacOS")));
    QVERIFY(QFile::copy(TestData::path(data, QStringLiteral("Info.plist")), earlier + QStringLiteral("/Contents/Info.plist")));
    QVERIFY(writeFile(earlier + QStringLiteral("/Contents/MacOS/QuelmariDesign"), "#!/bin/sh\necho 2.3.3\n"));
    m_delta = path(QStringLiteral("2.3.3-2.3.4.delta"));
    QVERIFY(BundleDelta::create(earlier, m_bundle, m_delta).ok);
    QVERIFY(QDir().mkpath(path(QStringLiteral("previous.folder"))));
}

void TestReleaseTool::init()
{
    QFile::remove(path(QStringLiteral("latest.json")));
    QFile::remove(path(QStringLiteral("latest.json.sig")));
}

Options TestReleaseTool::baseOptions() const
{
    return {{QStringLiteral("image"), m_image},
            {QStringLiteral("url"), packageUrl},
            {QStringLiteral("notes"), TestData::path(data, QStringLiteral("notes.txt"))},
            {QStringLiteral("version"), QStringLiteral("2.3.4")},
            {QStringLiteral("sign"), m_key},
            {QStringLiteral("out"), path(QStringLiteral("latest.json"))}};
}

void TestReleaseTool::refusals_data()
{
    QTest::addColumn<Options>("changes");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("says");

    const auto previous = [](const char *name) -> QString { return TestData::path(data, QStringLiteral("previous-") + QLatin1StringView(name) + QStringLiteral(".json")); };
    const QString url = QStringLiteral("url");
    const QStringList none;

    const QString delta = QStringLiteral("delta");
    const QString deltaUrl = QStringLiteral("delta-url");
    const QString atDelta = QStringLiteral("2.3.3=") + m_delta;
    const QString deltaAddress = QStringLiteral("2.3.3=https://downloads.example.com/releases/2.3.3-2.3.4.delta");
    QTest::newRow("delta without its address") << Options{{delta, atDelta}} << none
                                               << QStringLiteral("--delta %1 has no --delta-url 2.3.3=URL").arg(atDelta);
    QTest::newRow("delta address without its delta") << Options{{deltaUrl, deltaAddress}} << none
                                                     << QStringLiteral("--delta-url 2.3.3=… has no --delta 2.3.3=FILE");
    QTest::newRow("delta from the version published")
        << Options{{delta, QStringLiteral("2.3.4=") + m_delta}, {deltaUrl, QStringLiteral("2.3.4=https://d.example.com/d.delta")}} << none
        << QStringLiteral("the version 2.3.4 is not below the version 2.3.4 published");
    QTest::newRow("delta from a later version")
        << Options{{delta, QStringLiteral("2.10=") + m_delta}, {deltaUrl, QStringLiteral("2.10=https://d.example.com/d.delta")}} << none
        << QStringLiteral("the version 2.10 is not below");
    QTest::newRow("delta from no version") << Options{{delta, QStringLiteral("v2.3.3=") + m_delta}} << none
                                           << QStringLiteral("the version \"v2.3.3\" is not dotted numbers");
    QTest::newRow("delta without its version") << Options{{delta, m_delta}} << none << QStringLiteral("is not VERSION=FILE");
    QTest::newRow("delta address without its version") << Options{{deltaUrl, QStringLiteral("https://d.example.com/d.delta")}} << none
                                                       << QStringLiteral("is not VERSION=URL");
    QTest::newRow("delta that is no delta")
        << Options{{delta, QStringLiteral("2.3.3=") + TestData::path(data, QStringLiteral("notes.txt"))}, {deltaUrl, deltaAddress}} << none
        << QStringLiteral("is not a delta");
    QTest::newRow("delta that is missing")
        << Options{{delta, QStringLiteral("2.3.3=") + path(QStringLiteral("absent.delta"))}, {deltaUrl, deltaAddress}} << none
        << QStringLiteral("absent.delta is not a file");
    QTest::newRow("delta given twice for a version") << Options{{delta, atDelta}, {deltaUrl, deltaAddress}}
                                                     << QStringList{QStringLiteral("--delta"), atDelta}
                                                     << QStringLiteral("--delta is given twice for the version 2.3.3");
    QTest::newRow("delta address given twice for a version") << Options{{delta, atDelta}, {deltaUrl, deltaAddress}}
                                                             << QStringList{QStringLiteral("--delta-url"), deltaAddress}
                                                             << QStringLiteral("--delta-url is given twice for the version 2.3.3");
    QTest::newRow("delta address with a password")
        << Options{{delta, atDelta}, {deltaUrl, QStringLiteral("2.3.3=https://pub:s3cret@d.example.com/d.delta")}} << none
        << QStringLiteral("--delta-url of 2.3.3 https://d.example.com/d.delta carries a user name or password");
    QTest::newRow("delta address over http")
        << Options{{delta, atDelta}, {deltaUrl, QStringLiteral("2.3.3=http://d.example.com/d.delta")}} << none
        << QStringLiteral("--delta-url of 2.3.3 must be https");
    QTest::newRow("delta address that is relative")
        << Options{{delta, atDelta}, {deltaUrl, QStringLiteral("2.3.3=/releases/d.delta")}} << none
        << QStringLiteral("is not an absolute URL");
    QTest::newRow("delta address with an escape")
        << Options{{delta, atDelta}, {deltaUrl, QStringLiteral("2.3.3=https://d.example.com/d\x1B[2J.delta")}} << none
        << QStringLiteral("holds the control character U+001B");
    QTest::newRow("delta address with a percent-encoded direction override")
        << Options{{delta, atDelta}, {deltaUrl, QStringLiteral("2.3.3=https://d.example.com/d%E2%80%AE.delta")}} << none
        << QStringLiteral("percent-encoded");
    QTest::newRow("delta to another bundle")
        << Options{{delta, atDelta}, {deltaUrl, deltaAddress}, {QStringLiteral("bundle"), path(QStringLiteral("earlier/Quelmari Design.app"))},
                   {QStringLiteral("version"), QString()}}
        << none << QStringLiteral("does not lead to the bundle");
    QTest::newRow("version equal to the previous release")
        << Options{{QStringLiteral("previous"), previous("2.3.4")}} << none << QStringLiteral("is not above the previous release 2.3.4");
    QTest::newRow("version below the previous release, numerically")
        << Options{{QStringLiteral("previous"), previous("10.0")}} << none << QStringLiteral("is not above the previous release 10.0");
    QTest::newRow("previous file that is no manifest")
        << Options{{QStringLiteral("previous"), previous("not-a-manifest")}} << none << QStringLiteral("is not a release manifest");
    QTest::newRow("minimum above the version")
        << Options{{QStringLiteral("min-supported"), QStringLiteral("2.4")}} << none << QStringLiteral("--min-supported 2.4 is above the version 2.3.4");
    QTest::newRow("notes with no note") << Options{{QStringLiteral("notes"), TestData::path(data, QStringLiteral("notes-blank.txt"))}} << none
                                        << QStringLiteral("holds no notes");
    QTest::newRow("notes that are not UTF-8") << Options{{QStringLiteral("notes"), TestData::path(data, QStringLiteral("notes-latin1.txt"))}}
                                              << none << QStringLiteral("is not UTF-8");
    QTest::newRow("missing notes file") << Options{{QStringLiteral("notes"), path(QStringLiteral("absent.txt"))}} << none
                                        << QStringLiteral("cannot read");
    QTest::newRow("http to a public host") << Options{{url, QStringLiteral("http://downloads.example.com/a.dmg")}} << none
                                           << QStringLiteral("must be https");
    QTest::newRow("http to a host that only starts like loopback")
        << Options{{url, QStringLiteral("http://127.0.0.1.example.com/a.dmg")}} << none << QStringLiteral("must be https");
    QTest::newRow("ftp on loopback") << Options{{url, QStringLiteral("ftp://127.0.0.1/a.dmg")}} << none << QStringLiteral("must be https");
    QTest::newRow("relative URL") << Options{{url, QStringLiteral("Quelmari-Design-2.3.4.dmg")}} << none
                                  << QStringLiteral("is not an absolute URL");
    QTest::newRow("URL without a file name") << Options{{url, QStringLiteral("https://downloads.example.com/releases/")}} << none
                                             << QStringLiteral("does not end in a file name");
    QTest::newRow("URL whose name is a slash") << Options{{url, QStringLiteral("https://downloads.example.com/releases/%2F")}}
                                               << none << QStringLiteral("does not end in a file name");
    // The client keeps no package under such a name (the partial download's names among them).
    const QString refused = QStringLiteral("ends in a file name the client refuses");
    QTest::newRow("URL whose name is the partial download's") << Options{{url, QStringLiteral("https://d.example.com/.package.partial")}}
                                                             << none << refused;
    QTest::newRow("URL whose name is the partial download's record")
        << Options{{url, QStringLiteral("https://d.example.com/r/.package.partial.json")}} << none << refused;
    QTest::newRow("URL whose name is hidden") << Options{{url, QStringLiteral("https://d.example.com/.x.dmg")}} << none << refused;
    QTest::newRow("URL whose name holds a line feed") << Options{{url, QStringLiteral("https://d.example.com/a%0Ab.dmg")}} << none
                                                      << refused;
    QTest::newRow("URL whose name holds DEL") << Options{{url, QStringLiteral("https://d.example.com/a%7Fb.dmg")}} << none << refused;
    QTest::newRow("URL whose name holds a C1 control") << Options{{url, QStringLiteral("https://d.example.com/a%C2%85b.dmg")}} << none
                                                       << refused;
    QTest::newRow("URL whose name holds a zero width space")
        << Options{{url, QStringLiteral("https://d.example.com/a%E2%80%8Bb.dmg")}} << none << refused;
    QTest::newRow("URL whose name holds a right-to-left override")
        << Options{{url, QStringLiteral("https://d.example.com/x%E2%80%AEgmd.exe")}} << none << refused;
    QTest::newRow("URL whose name holds a NUL") << Options{{url, QStringLiteral("https://d.example.com/a%00b.dmg")}} << none
                                                << QStringLiteral("does not end in a file name");
    QTest::newRow("URL whose last component is no image name")
        << Options{{url, QStringLiteral("https://d.example.com/get?file=Quelmari-Design-2.3.4.dmg")}} << none
        << QStringLiteral("gives the file name \"get\", which does not end in .dmg");
    QTest::newRow("URL whose name is a compressed image")
        << Options{{url, QStringLiteral("https://d.example.com/Quelmari-Design-2.3.4.dmg.zip")}} << none
        << QStringLiteral("which does not end in .dmg");
    const QString fileName = QStringLiteral("file-name");
    QTest::newRow("--file-name that is no image name") << Options{{fileName, QStringLiteral("Quelmari-Design-2.3.4")}}
                                                       << none << QStringLiteral("does not end in .dmg");
    QTest::newRow("--file-name that is a path") << Options{{fileName, QStringLiteral("../Quelmari-Design-2.3.4.dmg")}}
                                                << none << QStringLiteral("is a path");
    QTest::newRow("--file-name that is hidden") << Options{{fileName, QStringLiteral(".x.dmg")}} << none
                                                << QStringLiteral("is a name the client refuses: it starts with a dot");
    QTest::newRow("--file-name with a right-to-left override")
        << Options{{fileName, QStringLiteral("x\u202Egmd.dmg")}} << none
        << QStringLiteral("it holds the format character U+202E");
    QTest::newRow("--file-name with an escape")
        << Options{{fileName, QStringLiteral("a\x1B[2J.dmg")}} << none << QStringLiteral("the control character U+001B");
    // Anywhere in the URL, as itself or percent-encoded, and never echoed as itself.
    QTest::newRow("URL with an escape sequence") << Options{{url, QStringLiteral("https://d.example.com/a.dmg?x=\x1B[2J")}}
                                                 << none << QStringLiteral("holds the control character U+001B (character 31)");
    QTest::newRow("URL with a percent-encoded escape in its query")
        << Options{{url, QStringLiteral("https://d.example.com/a.dmg?x=%1B[2J")}} << none
        << QStringLiteral("holds the control character U+001B, percent-encoded");
    QTest::newRow("URL with a percent-encoded escape in a folder")
        << Options{{url, QStringLiteral("https://d.example.com/%1B/a.dmg")}} << none << QStringLiteral("U+001B, percent-encoded");
    QTest::newRow("URL with a percent-encoded escape, name from --file-name")
        << Options{{url, QStringLiteral("https://d.example.com/get?file=%1B[2J")}, {fileName, QStringLiteral("a.dmg")}}
        << none << QStringLiteral("U+001B, percent-encoded");
    QTest::newRow("URL with a percent-encoded C1 control in its query")
        << Options{{url, QStringLiteral("https://d.example.com/a.dmg?x=%C2%9B2J")}} << none
        << QStringLiteral("the control character U+009B, percent-encoded");
    QTest::newRow("URL with DEL") << Options{{url, QStringLiteral("https://d.example.com/a.dmg#\x7F")}} << none
                                  << QStringLiteral("the control character U+007F");
    QTest::newRow("URL with a right-to-left override in a folder")
        << Options{{url, QStringLiteral("https://d.example.com/\u202E/a.dmg")}} << none
        << QStringLiteral("the format character U+202E");
    QTest::newRow("URL with a user and a password") << Options{{url, QStringLiteral("https://user:s3cret@d.example.com/a.dmg")}}
                                                    << none << QStringLiteral("carries a user name or password");
    QTest::newRow("URL with a user name") << Options{{url, QStringLiteral("https://publisher@d.example.com/a.dmg")}} << none
                                          << QStringLiteral("carries a user name or password");
    QTest::newRow("URL with an empty user name") << Options{{url, QStringLiteral("https://@d.example.com/a.dmg")}} << none
                                                 << QStringLiteral("carries a user name or password");
    QTest::newRow("notes with a byte order mark inside")
        << Options{{QStringLiteral("notes"), path(QStringLiteral("notes-bom.txt"))}} << none
        << QStringLiteral(", line 4, holds the format character U+FEFF (a byte order mark)");
    QTest::newRow("notes with an escape sequence")
        << Options{{QStringLiteral("notes"), path(QStringLiteral("notes-escape.txt"))}} << none
        << QStringLiteral(", line 2, holds the control character U+001B");
    QTest::newRow("notes with a right-to-left override")
        << Options{{QStringLiteral("notes"), path(QStringLiteral("notes-override.txt"))}} << none
        << QStringLiteral(", line 2, holds the format character U+202E");
    QTest::newRow("previous that is a FIFO") << Options{{QStringLiteral("previous"), path(QStringLiteral("previous.fifo"))}}
                                             << none << QStringLiteral("previous.fifo is a FIFO, not a regular file");
    QTest::newRow("previous that is a folder")
        << Options{{QStringLiteral("previous"), path(QStringLiteral("previous.folder"))}} << none
        << QStringLiteral("previous.folder is a folder, not a regular file");
    QTest::newRow("unknown option with an escape") << Options{} << QStringList{QStringLiteral("--\x1B[2J"), QStringLiteral("x")}
                                                   << QStringLiteral("unknown option --<U+001B>[2J");
    QTest::newRow("version written with a v") << Options{{QStringLiteral("version"), QStringLiteral("v2.3.4")}} << none
                                              << QStringLiteral("is not dotted numbers");
    QTest::newRow("date that does not exist") << Options{{QStringLiteral("date"), QStringLiteral("2026-02-30")}} << none
                                              << QStringLiteral("is not a date written YYYY-MM-DD");
    QTest::newRow("missing image") << Options{{QStringLiteral("image"), path(QStringLiteral("absent.dmg"))}} << none
                                   << QStringLiteral("is not a file");
    QTest::newRow("image without a bundle, no version given")
        << Options{{QStringLiteral("image"), TestData::path(data, QStringLiteral("notes.txt"))}, {QStringLiteral("version"), QString()}} << none
        << QStringLiteral("cannot read the version");
    QTest::newRow("signing key that is no key") << Options{{QStringLiteral("sign"), TestData::path(data, QStringLiteral("notes.txt"))}}
                                                << none << QStringLiteral("is not an Ed25519 private key");
    QTest::newRow("expiry in no days") << Options{{QStringLiteral("expires-in"), QStringLiteral("0")}} << none
                                       << QStringLiteral("--expires-in \"0\" is not a number of days from 1 to 366");
    QTest::newRow("expiry in more than a year") << Options{{QStringLiteral("expires-in"), QStringLiteral("367")}} << none
                                                << QStringLiteral("is not a number of days");
    QTest::newRow("expiry in days that are no number") << Options{{QStringLiteral("expires-in"), QStringLiteral("7d")}}
                                                       << none << QStringLiteral("is not a number of days");
    QTest::newRow("expiry in the past") << Options{{QStringLiteral("expires"), QStringLiteral("2020-01-01T00:00:00Z")}}
                                        << none << QStringLiteral("--expires 2020-01-01T00:00:00Z is not in the future");
    QTest::newRow("expiry that is no UTC time") << Options{{QStringLiteral("expires"), QStringLiteral("2099-01-01")}}
                                                << none << QStringLiteral("is not a UTC time");
    QTest::newRow("both expiry options") << Options{{QStringLiteral("expires"), QStringLiteral("2099-01-01T00:00:00Z")},
                                                    {QStringLiteral("expires-in"), QStringLiteral("7")}}
                                         << none << QStringLiteral("not both");
    QTest::newRow("no --out") << Options{{QStringLiteral("out"), QString()}} << none << QStringLiteral("--out is required");
    QTest::newRow("unknown option") << Options{} << QStringList{QStringLiteral("--arch"), QStringLiteral("arm64")}
                                    << QStringLiteral("unknown option --arch");
    QTest::newRow("option given twice") << Options{} << QStringList{QStringLiteral("--version=2.3.5")}
                                        << QStringLiteral("--version is given twice");
    QTest::newRow("option without its value") << Options{} << QStringList{QStringLiteral("--date")}
                                              << QStringLiteral("--date needs a value");
}

void TestReleaseTool::refusals()
{
    QFETCH(Options, changes);
    QFETCH(QStringList, extra);
    QFETCH(QString, says);

    // What was published before stays exactly as it was.
    const QString out = path(QStringLiteral("latest.json"));
    QVERIFY(writeFile(out, previousOutput));
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"), withOptions(baseOptions(), changes)) + extra);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("quelmari-release: ") && QString::fromUtf8(run.err).contains(says), run.err.constData());
    QVERIFY2(!holdsUnprintable(run.err), run.err.toPercentEncoding(" :\"/<>+").constData()); // named, never written
    QVERIFY(!run.err.contains("s3cret"));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readAll(out), previousOutput);
    QVERIFY(!QFile::exists(out + QStringLiteral(".sig")));
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("latest.json*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("latest.json")}); // no temporary file left behind
}

void TestReleaseTool::accepted_data()
{
    QTest::addColumn<Options>("changes");
    QTest::addColumn<QString>("filename");

    const QString name = QStringLiteral("Quelmari-Design-2.3.4.dmg");
    QTest::newRow("http on 127.0.0.1 with a port") << Options{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:38999/d/a.dmg")}} << QStringLiteral("a.dmg");
    QTest::newRow("http on ::1") << Options{{QStringLiteral("url"), QStringLiteral("http://[::1]/a.dmg")}} << QStringLiteral("a.dmg");
    QTest::newRow("http on localhost") << Options{{QStringLiteral("url"), QStringLiteral("http://localhost/a.dmg")}} << QStringLiteral("a.dmg");
    QTest::newRow("encoded name") << Options{{QStringLiteral("url"), QStringLiteral("https://d.example.com/Quelmari%20Design%202.3.4.dmg?x=1")}}
                                  << QStringLiteral("Quelmari Design 2.3.4.dmg");
    QTest::newRow("minimum equal to the version") << Options{{QStringLiteral("min-supported"), QStringLiteral("2.3.4")}} << name;
    QTest::newRow("above the previous release") << Options{{QStringLiteral("previous"), TestData::path(data, QStringLiteral("previous-2.3.3.json"))}} << name;
    QTest::newRow("name in capitals") << Options{{QStringLiteral("url"), QStringLiteral("https://d.example.com/r/Quelmari-Design-2.3.4.DMG")}}
                                      << QStringLiteral("Quelmari-Design-2.3.4.DMG");
    QTest::newRow("--file-name for a URL without an image name")
        << Options{{QStringLiteral("url"), QStringLiteral("https://d.example.com/get?file=Quelmari-Design-2.3.4.dmg")},
                   {QStringLiteral("file-name"), name}}
        << name;
    QTest::newRow("--file-name over the URL's own") << Options{{QStringLiteral("file-name"), QStringLiteral("Q.dmg")}}
                                                    << QStringLiteral("Q.dmg");
    QTest::newRow("notes with CRLF line ends and a leading byte order mark")
        << Options{{QStringLiteral("notes"), path(QStringLiteral("notes-crlf.txt"))}} << name;
    QTest::newRow("previous through a link")
        << Options{{QStringLiteral("previous"), path(QStringLiteral("previous-link.json"))}} << name;
}

void TestReleaseTool::accepted()
{
    QFETCH(Options, changes);
    QFETCH(QString, filename);
    QFile::remove(path(QStringLiteral("previous-link.json")));
    QVERIFY(QFile::link(TestData::path(data, QStringLiteral("previous-2.3.3.json")), path(QStringLiteral("previous-link.json"))));
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"), withOptions(baseOptions(), changes)));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const auto manifest = ReleaseManifest::decode(readAll(path(QStringLiteral("latest.json"))));
    QVERIFY(manifest && manifest->macos);
    QCOMPARE(manifest->macos->filename, filename);
    QCOMPARE(manifest->notes.size(), 2);
}

void TestReleaseTool::manifestRoundTripsThroughTheClient()
{
    // The version comes from the bundle inside the image.
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"),
                                        withOptions(baseOptions(), {{QStringLiteral("version"), QString()},
                                                                    {QStringLiteral("min-supported"), QStringLiteral("2.0")},
                                                                    {QStringLiteral("date"), QStringLiteral("2026-12-30")}})));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.isEmpty());
    const QByteArray written = readAll(path(QStringLiteral("latest.json")));

    // Byte for byte what the client's own encoding makes of what its decoder reads.
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(written);
    QVERIFY(manifest);
    QCOMPARE(manifest->encode(), written);
    const QByteArray imageBytes = readAll(m_image);
    const ReleaseManifest expected{
        QStringLiteral("2.3.4"), QStringLiteral("2.0"), QStringLiteral("2026-12-30"),
        {QStringLiteral("新的画布工具"), QStringLiteral("更快的启动")},
        ReleaseArtifact{packageUrl, QStringLiteral("Quelmari-Design-2.3.4.dmg"), imageBytes.size(),
                        QString::fromLatin1(QCryptographicHash::hash(imageBytes, QCryptographicHash::Sha256).toHex()),
                        std::nullopt},
        manifest->expires};
    QCOMPARE(*manifest, expected);
    QVERIFY(manifest->expires); // its value: expiryIsWrittenAndSigned
    QVERIFY(ManifestSignature::verify(written, readAll(path(QStringLiteral("latest.json.sig"))), m_publicKey));

    // And the client's update check, signed build, offers exactly that release.
    IsolatedHome home;
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    ScriptedAlertPresenter alerts;
    TestHttpServer server;
    server.setRoute(QStringLiteral("/releases/latest.json"), TestHttpServer::Route::ok(written, "application/json"));
    server.setRoute(QStringLiteral("/releases/latest.json.sig"),
                    TestHttpServer::Route::ok(readAll(path(QStringLiteral("latest.json.sig")))));
    UpdaterRig rig(settings, server.url(QStringLiteral("/releases/latest.json")), &alerts);
    AutoUpdater &updater = rig.updater;
    updater.setUpdatePublicKey(m_publicKey);
    alerts.enqueue(AlertSecondButtonReturn);
    QSignalSpy finished(&updater, &AutoUpdater::checkFinished);
    updater.checkForUpdates(true, nullptr);
    QVERIFY(finished.wait(15000));
    QCOMPARE(alerts.shown().size(), 1);
    QCOMPARE(alerts.shown().first().messageText, QStringLiteral("需要更新至 Quelmari Design v2.3.4"));
    QCOMPARE(alerts.shown().first().informativeText, UpdateTexts::offerText(QStringLiteral("1.0.0"), expected));
}

void TestReleaseTool::versionFromTheBundle()
{
    // --bundle names the bundle when the image is not at hand in readable form.
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"),
                                        withOptions(baseOptions(), {{QStringLiteral("version"), QString()},
                                                                    {QStringLiteral("image"), TestData::path(data, QStringLiteral("notes.txt"))},
                                                                    {QStringLiteral("bundle"), m_bundle}})));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(ReleaseManifest::decode(readAll(path(QStringLiteral("latest.json"))))->version, QStringLiteral("2.3.4"));

    // An image with two bundles at its top does not say which one is released.
    QTemporaryDir two;
    QVERIFY(QDir().mkpath(two.filePath(QStringLiteral("A.app/Contents"))) && QDir().mkpath(two.filePath(QStringLiteral("B.app/Contents"))));
    QVERIFY(QFile::copy(TestData::path(data, QStringLiteral("Info.plist")), two.filePath(QStringLiteral("A.app/Contents/Info.plist"))));
    QVERIFY(QFile::copy(TestData::path(data, QStringLiteral("Info.plist")), two.filePath(QStringLiteral("B.app/Contents/Info.plist"))));
    const QString image = path(QStringLiteral("two.dmg"));
    QVERIFY(DiskImage::make(two.path(), image));
    const Run refused = runTool(argumentsOf(QStringLiteral("manifest"),
                                            withOptions(baseOptions(), {{QStringLiteral("version"), QString()},
                                                                        {QStringLiteral("image"), image}})));
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("holds 2 application bundles"), refused.err.constData());
}

void TestReleaseTool::keygenSignAndVerify()
{
    // Mode 0600 whatever the umask: the key is created that way, never widened later.
    const QString key = path(QStringLiteral("new.key"));
    const mode_t oldMask = ::umask(0);
    const Run keygen = runTool({QStringLiteral("keygen"), QStringLiteral("--out"), key});
    ::umask(oldMask);
    QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(key).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    const QByteArray publicKey = keygen.out.trimmed();
    QCOMPARE(ManifestSignature::publicKeyOf(readAll(key)), publicKey);
    QCOMPARE(keygen.out, publicKey + '\n'); // nothing but the key, for the build setting

    // An existing key is never replaced.
    const QByteArray pem = readAll(key);
    const Run again = runTool({QStringLiteral("keygen"), QStringLiteral("--out"), key});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains("cannot create"));
    QCOMPARE(readAll(key), pem);

    const QString publicKeyFile = path(QStringLiteral("new.pub"));
    QVERIFY(writeFile(publicKeyFile, publicKey + '\n'));
    const Run manifest = runTool(argumentsOf(QStringLiteral("manifest"), withOptions(baseOptions(), {{QStringLiteral("sign"), key}})));
    QVERIFY2(manifest.exitCode == 0, manifest.err.constData());
    const QString out = path(QStringLiteral("latest.json"));
    const QString sig = out + QStringLiteral(".sig");
    const QByteArray signature = readAll(sig);
    QVERIFY(ManifestSignature::verify(readAll(out), signature, publicKey));

    // Signing as a step of its own (on the machine that keeps the key) gives the same file.
    QVERIFY(QFile::remove(sig));
    const Run sign = runTool({QStringLiteral("sign"), QStringLiteral("--manifest"), out, QStringLiteral("--key"), key});
    QVERIFY2(sign.exitCode == 0, sign.err.constData());
    QCOMPARE(readAll(sig), signature);
    const QString notAManifest = path(QStringLiteral("page.json"));
    QVERIFY(writeFile(notAManifest, "<html></html>"));
    const Run refusedSign = runTool({QStringLiteral("sign"), QStringLiteral("--manifest"), notAManifest, QStringLiteral("--key"), key});
    QCOMPARE(refusedSign.exitCode, 1);
    QVERIFY(refusedSign.err.contains("is not a release manifest"));
    QVERIFY(!QFile::exists(notAManifest + QStringLiteral(".sig")));
    QCOMPARE(runTool({QStringLiteral("sign"), QStringLiteral("--manifest"), out, QStringLiteral("--key"), publicKeyFile}).exitCode, 1);

    const QString tampered = path(QStringLiteral("tampered.json"));
    QVERIFY(writeFile(tampered, readAll(out).replace("2.3.4", "2.3.5")));
    const QString badSignature = path(QStringLiteral("bad.sig"));
    QVERIFY(writeFile(badSignature, "not a signature\n"));
    const auto verify = [&](const QString &manifestFile, const QString &signatureFile, const QString &keyArgument) {
        return runTool({QStringLiteral("verify"), QStringLiteral("--manifest"), manifestFile, QStringLiteral("--signature"),
                        signatureFile, QStringLiteral("--public-key"), keyArgument});
    };
    QCOMPARE(verify(out, sig, QString::fromLatin1(publicKey)).exitCode, 0);
    QCOMPARE(verify(out, sig, publicKeyFile).exitCode, 0);
    const Run wrongKey = verify(out, sig, QString::fromLatin1(m_publicKey));
    QCOMPARE(wrongKey.exitCode, 1);
    QVERIFY(wrongKey.err.contains("does not match"));
    QCOMPARE(verify(tampered, sig, QString::fromLatin1(publicKey)).exitCode, 1);
    const Run malformed = verify(out, badSignature, QString::fromLatin1(publicKey));
    QCOMPARE(malformed.exitCode, 1);
    QVERIFY(malformed.err.contains("is not a signature file"));
    QCOMPARE(verify(out, sig, QStringLiteral("not-a-key")).exitCode, 1);
    QCOMPARE(verify(out, path(QStringLiteral("absent.sig")), QString::fromLatin1(publicKey)).exitCode, 1);
}

void TestReleaseTool::expiryIsWrittenAndSigned_data()
{
    QTest::addColumn<Options>("changes");
    QTest::addColumn<qint64>("secondsAhead"); // 0: exactly the time given
    QTest::addColumn<QString>("exactly");

    QTest::newRow("30 days by default") << Options{} << qint64(30 * 86400) << QString();
    QTest::newRow("--expires-in 7") << Options{{QStringLiteral("expires-in"), QStringLiteral("7")}} << qint64(7 * 86400)
                                    << QString();
    QTest::newRow("--expires") << Options{{QStringLiteral("expires"), QStringLiteral("2099-01-29T12:00:00Z")}} << qint64(0)
                               << QStringLiteral("2099-01-29T12:00:00Z");
}

void TestReleaseTool::expiryIsWrittenAndSigned()
{
    QFETCH(Options, changes);
    QFETCH(qint64, secondsAhead);
    QFETCH(QString, exactly);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"), withOptions(baseOptions(), changes)));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QByteArray written = readAll(path(QStringLiteral("latest.json")));
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(written);
    QVERIFY(manifest && manifest->expires);
    QVERIFY(run.out.contains(QByteArray("expires " + manifest->expires->toUtf8())));
    const std::optional<QDateTime> expiry = ReleaseManifest::readExpiry(*manifest->expires);
    QVERIFY(expiry);
    if (!exactly.isEmpty()) {
        QCOMPARE(*manifest->expires, exactly);
    } else {
        // Written to the second.
        QVERIFY(*expiry >= before.addSecs(secondsAhead - 1) && *expiry <= after.addSecs(secondsAhead));
    }
    // The signature covers it: the key is in the bytes that were signed.
    QVERIFY(written.contains(QByteArray("\"expires\":\"" + manifest->expires->toUtf8() + '"')));
    QVERIFY(ManifestSignature::verify(written, readAll(path(QStringLiteral("latest.json.sig"))), m_publicKey));
}

void TestReleaseTool::signKeepsOrRenewsTheExpiry()
{
    const QString out = path(QStringLiteral("latest.json"));
    const QString sig = out + QStringLiteral(".sig");
    const auto sign = [&](const QStringList &extra = {}) {
        return runTool(QStringList{QStringLiteral("sign"), QStringLiteral("--manifest"), out, QStringLiteral("--key"), m_key} + extra);
    };
    QJsonObject object = QJsonDocument::fromJson(readAll(TestData::path(data, QStringLiteral("previous-2.3.3.json")))).object();
    object.insert(QStringLiteral("linux"), QJsonObject{{QStringLiteral("url"), QStringLiteral("https://d.example.com/a.iso")}});

    // Nothing is signed that a signed client refuses anyway, and nothing is written.
    object.remove(QStringLiteral("expires"));
    QVERIFY(writeFile(out, QJsonDocument(object).toJson(QJsonDocument::Compact)));
    const Run noExpiry = sign();
    QCOMPARE(noExpiry.exitCode, 1);
    QVERIFY2(noExpiry.err.contains("has no expiry"), noExpiry.err.constData());
    QVERIFY(!QFile::exists(sig));
    object.insert(QStringLiteral("expires"), QStringLiteral("2020-01-01T00:00:00Z"));
    const QByteArray expired = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QVERIFY(writeFile(out, expired));
    const Run lapsed = sign();
    QCOMPARE(lapsed.exitCode, 1);
    QVERIFY2(lapsed.err.contains("expired at 2020-01-01T00:00:00Z"), lapsed.err.constData());
    QVERIFY(!QFile::exists(sig));
    QCOMPARE(readAll(out), expired);

    // A new expiry replaces the old one and nothing else; the signature is of the new bytes.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Run renewed = sign({QStringLiteral("--expires-in"), QStringLiteral("10")});
    QVERIFY2(renewed.exitCode == 0, renewed.err.constData());
    const QByteArray written = readAll(out);
    QJsonObject expected = object;
    const QString expires = QJsonDocument::fromJson(written).object().value(QStringLiteral("expires")).toString();
    expected.insert(QStringLiteral("expires"), expires);
    QCOMPARE(written, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    const std::optional<QDateTime> expiry = ReleaseManifest::readExpiry(expires);
    QVERIFY(expiry && *expiry >= before.addDays(10).addSecs(-1) && *expiry <= QDateTime::currentDateTimeUtc().addDays(10));
    QVERIFY(ManifestSignature::verify(written, readAll(sig), m_publicKey));

    // An expiry still ahead: signed exactly as it is.
    QVERIFY(QFile::remove(sig));
    QVERIFY2(sign().exitCode == 0, "signing a manifest that still holds");
    QCOMPARE(readAll(out), written);
    QVERIFY(ManifestSignature::verify(written, readAll(sig), m_publicKey));
}

void TestReleaseTool::helpNamesEveryOption()
{
    const Run help = runTool({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--image", "--url", "--notes", "--out", "--version", "--bundle", "--min-supported",
                               "--date", "--previous", "--sign", "--file-name", "--expires-in", "--expires", "--manifest", "--key", "--signature",
                               "--public-key", "--help", "--delta", "--delta-url", "--from", "--to"})
        QVERIFY2(help.out.contains(option), option);
    for (const char *command : {"manifest", "delta", "sign", "keygen", "verify"})
        QVERIFY2(help.out.contains(QByteArray(QByteArray("quelmari-release ") + command)), command);
    QCOMPARE(runTool({QStringLiteral("manifest"), QStringLiteral("--help")}).out, help.out);

    const Run nothing = runTool({});
    QCOMPARE(nothing.exitCode, 1);
    QVERIFY(nothing.err.contains("see --help"));
    QCOMPARE(runTool({QStringLiteral("publish")}).exitCode, 1);
}

void TestReleaseTool::verifyNamesWhatIsWrong_data()
{
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<bool>("keyInFile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QByteArray manifest = readAll(TestData::path(data, QStringLiteral("previous-2.3.3.json")));
    const QByteArray pem = readAll(m_key);
    const QByteArray signature = QByteArray::fromBase64(ManifestSignature::sign(manifest, pem).value_or(QByteArray()));
    QCOMPARE(signature.size(), 64);
    const QByteArray key = QByteArray::fromBase64(m_publicKey);
    QCOMPARE(key.size(), 32);
    const QByteArray other = QByteArray::fromBase64(ManifestSignature::sign(manifest + ' ', pem).value_or(QByteArray()));
    const QString valid = QStringLiteral("Signature valid");
    const QString doesNotMatch = QStringLiteral("the signature does not match");

    QTest::newRow("64-byte signature") << signature.toBase64() + '\n' << m_publicKey << false << 0 << valid;
    QTest::newRow("64-byte signature of other bytes") << other.toBase64() + '\n' << m_publicKey << false << 1 << doesNotMatch;
    QTest::newRow("65-byte signature") << QByteArray(signature + 'x').toBase64() + '\n' << m_publicKey << false << 1
                                       << QStringLiteral("is 65 bytes long; an Ed25519 signature is 64 bytes");
    QTest::newRow("63-byte signature") << signature.left(63).toBase64() + '\n' << m_publicKey << false << 1
                                       << QStringLiteral("is 63 bytes long; an Ed25519 signature is 64 bytes");
    // What plain "openssl base64" writes: 64 characters, a line feed, the rest.
    const QByteArray text = signature.toBase64();
    QTest::newRow("signature wrapped over two lines") << text.left(64) + '\n' + text.mid(64) + '\n' << m_publicKey << false << 1
                                                      << QStringLiteral("is wrapped over 2 lines");
    QTest::newRow("32-byte key in a file") << signature.toBase64() << m_publicKey + '\n' << true << 0 << valid;
    QTest::newRow("33-byte key") << signature.toBase64() << QByteArray(key + 'x').toBase64() << false << 1
                                 << QStringLiteral("as a key it is 33 bytes long; an Ed25519 public key is 32 bytes");
    QTest::newRow("31-byte key") << signature.toBase64() << key.left(31).toBase64() << false << 1
                                 << QStringLiteral("as a key it is 31 bytes long");
    QTest::newRow("33-byte key in a file") << signature.toBase64() << QByteArray(key + 'x').toBase64() + '\n' << true << 1
                                           << QStringLiteral("holds a key of 33 bytes; an Ed25519 public key is 32 bytes");
}

void TestReleaseTool::verifyNamesWhatIsWrong()
{
    QFETCH(QByteArray, signatureFile);
    QFETCH(QByteArray, publicKey);
    QFETCH(bool, keyInFile);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    const QString signature = path(QStringLiteral("row.sig"));
    QVERIFY(writeFile(signature, signatureFile));
    QString key = QString::fromLatin1(publicKey);
    if (keyInFile) {
        key = path(QStringLiteral("row.pub"));
        QVERIFY(writeFile(key, publicKey));
    }
    const Run run = runTool({QStringLiteral("verify"), QStringLiteral("--manifest"),
                             TestData::path(data, QStringLiteral("previous-2.3.3.json")), QStringLiteral("--signature"),
                             signature, QStringLiteral("--public-key"), key});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(exitCode == 0 ? run.out : run.err).contains(says), QByteArray(run.out + run.err).constData());
    // The client reads the signature file by the same rule.
    QCOMPARE(ManifestSignature::verify(readAll(TestData::path(data, QStringLiteral("previous-2.3.3.json"))), signatureFile,
                                       keyInFile ? publicKey.trimmed() : publicKey),
             exitCode == 0);
}

void TestReleaseTool::neverWritesThroughALink_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("linked"); // the name that is a link to a file elsewhere

    QTest::newRow("manifest --out") << QStringLiteral("manifest") << QStringLiteral("latest.json");
    QTest::newRow("manifest's signature") << QStringLiteral("manifest") << QStringLiteral("latest.json.sig");
    QTest::newRow("sign renewing the manifest") << QStringLiteral("sign") << QStringLiteral("latest.json");
    QTest::newRow("sign's signature") << QStringLiteral("sign") << QStringLiteral("latest.json.sig");
}

void TestReleaseTool::neverWritesThroughALink()
{
    QFETCH(QString, command);
    QFETCH(QString, linked);

    const QString out = path(QStringLiteral("latest.json"));
    if (command == QStringLiteral("sign"))
        QVERIFY(runTool(argumentsOf(QStringLiteral("manifest"), baseOptions())).exitCode == 0);
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString target = elsewhere + QStringLiteral("/") + linked;
    // sign reads the manifest through the link, and writes the renewed one beside it.
    const QByteArray before = command == QStringLiteral("sign") && linked == QStringLiteral("latest.json")
        ? readAll(out)
        : QByteArray("not to be written\n");
    QVERIFY(writeFile(target, before));
    QFile::remove(path(linked));
    QVERIFY(QFile::link(target, path(linked)));

    const Run run = command == QStringLiteral("sign")
        ? runTool({QStringLiteral("sign"), QStringLiteral("--manifest"), out, QStringLiteral("--key"), m_key,
                   QStringLiteral("--expires-in"), QStringLiteral("5")})
        : runTool(argumentsOf(QStringLiteral("manifest"), baseOptions()));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(readAll(target), before);
    QVERIFY(!QFileInfo(path(linked)).isSymLink());
    QVERIFY(ManifestSignature::verify(readAll(out), readAll(out + QStringLiteral(".sig")), m_publicKey));
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("latest.json*")}, QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("latest.json"), QStringLiteral("latest.json.sig")}));
}

void TestReleaseTool::keyOpenToOthersIsWarnedAbout_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("throughALink");
    QTest::addColumn<QByteArray>("warning"); // empty: nothing on stderr

    QTest::newRow("0600") << 0600 << false << QByteArray();
    QTest::newRow("0400") << 0400 << false << QByteArray();
    QTest::newRow("0644") << 0644 << false << QByteArray("is open to others (mode 0644); keygen makes it 0600");
    QTest::newRow("0640") << 0640 << false << QByteArray("is open to others (mode 0640)");
    QTest::newRow("0602") << 0602 << false << QByteArray("is open to others (mode 0602)");
    QTest::newRow("0600 through a link") << 0600 << true << QByteArray("is read through a symbolic link");
}

void TestReleaseTool::keyOpenToOthersIsWarnedAbout()
{
    QFETCH(int, mode);
    QFETCH(bool, throughALink);
    QFETCH(QByteArray, warning);

    const QString key = path(QStringLiteral("row.key"));
    const QString link = path(QStringLiteral("row-link.key"));
    QFile::remove(key);
    QFile::remove(link);
    QVERIFY(QFile::copy(m_key, key));
    QCOMPARE(::chmod(QFile::encodeName(key).constData(), mode_t(mode)), 0);
    if (throughALink)
        QVERIFY(QFile::link(key, link));

    // Still signs: a warning, not a refusal.
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"),
                                        withOptions(baseOptions(), {{QStringLiteral("sign"), throughALink ? link : key}})));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QString out = path(QStringLiteral("latest.json"));
    QVERIFY(ManifestSignature::verify(readAll(out), readAll(out + QStringLiteral(".sig")), m_publicKey));
    if (warning.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    } else {
        QVERIFY2(run.err.startsWith("quelmari-release: warning: the key ") && run.err.contains(warning), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }
}

void TestReleaseTool::deltaBetweenImagesGoesIntoTheSignedManifest()
{
    // Two releases as images: the executable and a resource changed, a framework file kept, a
    // link and a mode of their own.
    QTemporaryDir releases;
    const QString oldBundle = releases.filePath(QStringLiteral("old/Quelmari Design.app"));
    const QString newBundle = releases.filePath(QStringLiteral("new/Quelmari Design.app"));
    for (const QString &bundle : {oldBundle, newBundle}) {
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/Frameworks/QtCore.framework/Versions/A")));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")));
        QVERIFY(QFile::copy(TestData::path(data, QStringLiteral("Info.plist")), bundle + QStringLiteral("/Contents/Info.plist")));
        QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Frameworks/QtCore.framework/Versions/A/QtCore"),
                          QByteArray("framework code ").repeated(20000)));
        QVERIFY(QFile::link(QStringLiteral("A"), bundle + QStringLiteral("/Contents/Frameworks/QtCore.framework/Versions/Current")));
    }
    QVERIFY(writeFile(oldBundle + QStringLiteral("/Contents/MacOS/QuelmariDesign"), QByteArray("old code ").repeated(30000)));
    QVERIFY(writeFile(newBundle + QStringLiteral("/Contents/MacOS/QuelmariDesign"), QByteArray("old code ").repeated(30000) + "new"));
    QVERIFY(writeFile(oldBundle + QStringLiteral("/Contents/Resources/board.css"), "body {}"));
    QVERIFY(writeFile(newBundle + QStringLiteral("/Contents/Resources/board.css"), "body { margin: 0 }"));
    for (const QString &bundle : {oldBundle, newBundle})
        QCOMPARE(::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/QuelmariDesign")).constData(), 0755), 0);
    const QString oldImage = releases.filePath(QStringLiteral("old.dmg"));
    const QString newImage = releases.filePath(QStringLiteral("new.dmg"));
    QVERIFY(DiskImage::make(releases.filePath(QStringLiteral("old")), oldImage));
    QVERIFY(DiskImage::make(releases.filePath(QStringLiteral("new")), newImage));

    const QString deltaFile = releases.filePath(QStringLiteral("2.3.3-2.3.4.delta"));
    const Run made = runTool({QStringLiteral("delta"), QStringLiteral("--from"), oldImage, QStringLiteral("--to"), newImage,
                              QStringLiteral("--out"), deltaFile});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QVERIFY2(made.out.startsWith(QByteArray(QByteArray("Wrote ") + QFile::encodeName(deltaFile) + ": ")), made.out.constData());
    QVERIFY(made.out.contains(BundleDelta::treeDigest(newBundle)->toHex()));
    // The tree the image holds is the tree of the folder it was made from: modes and links too.
    const QString staged = releases.filePath(QStringLiteral("staged.app"));
    QCOMPARE(BundleDelta::apply(oldBundle, deltaFile, staged).failure, BundleDelta::Failure::None);
    QCOMPARE(BundleDelta::treeDigest(staged), BundleDelta::treeDigest(newBundle));
    // The same delta from the bundles themselves.
    const QString fromFolders = releases.filePath(QStringLiteral("folders.delta"));
    QCOMPARE(runTool({QStringLiteral("delta"), QStringLiteral("--from"), oldBundle, QStringLiteral("--to"), newBundle,
                      QStringLiteral("--out"), fromFolders}).exitCode, 0);
    QCOMPARE(BundleDelta::describe(fromFolders).targetTreeDigest, BundleDelta::describe(deltaFile).targetTreeDigest);
    QCOMPARE(BundleDelta::describe(fromFolders).baseTreeDigest, BundleDelta::describe(deltaFile).baseTreeDigest);

    const QString deltaUrl = QStringLiteral("https://downloads.example.com/releases/2.3.3-2.3.4.delta");
    const Run run = runTool(argumentsOf(QStringLiteral("manifest"),
                                        withOptions(baseOptions(), {{QStringLiteral("delta"), QStringLiteral("2.3.3=") + deltaFile},
                                                                    {QStringLiteral("delta-url"), QStringLiteral("2.3.3=") + deltaUrl},
                                                                    {QStringLiteral("bundle"), newBundle}})));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QByteArray written = readAll(path(QStringLiteral("latest.json")));
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(written);
    QVERIFY(manifest && manifest->macos);
    const QByteArray deltaBytes = readAll(deltaFile);
    const QList<ReleaseDelta> expected{ReleaseDelta{
        QStringLiteral("2.3.3"), deltaUrl, deltaBytes.size(),
        QString::fromLatin1(QCryptographicHash::hash(deltaBytes, QCryptographicHash::Sha256).toHex())}};
    QCOMPARE(manifest->macos->deltas, expected);
    QVERIFY(run.out.contains(QByteArray(QByteArray("delta from 2.3.3: ") + deltaUrl.toUtf8())));
    // Signed with the rest: the entry is inside the signed bytes.
    QVERIFY(ManifestSignature::verify(written, readAll(path(QStringLiteral("latest.json.sig"))), m_publicKey));
    const QJsonObject entry = QJsonDocument::fromJson(written).object().value(QStringLiteral("macos")).toObject()
                                  .value(QStringLiteral("deltas")).toArray().first().toObject();
    QCOMPARE(entry.keys(), (QStringList{QStringLiteral("from"), QStringLiteral("sha256"), QStringLiteral("size"), QStringLiteral("url")}));
}

void TestReleaseTool::deltaRefusals_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing old release") << path(QStringLiteral("absent.dmg")) << m_bundle
                                         << QStringLiteral("--from %1 is neither a disk image nor an application bundle").arg(path(QStringLiteral("absent.dmg")));
    QTest::newRow("image that is none") << m_bundle << TestData::path(data, QStringLiteral("notes.txt")) << QStringLiteral("bsdtar");
    QTest::newRow("link leading out of the new bundle") << m_bundle << path(QStringLiteral("leading-out/Quelmari Design.app"))
                                                        << QStringLiteral("leads outside the bundle");
    QTest::newRow("a FIFO in the new bundle") << m_bundle << path(QStringLiteral("with-fifo/Quelmari Design.app"))
                                              << QStringLiteral("is neither a folder, a file nor a link");
}

void TestReleaseTool::deltaRefusals()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, says);
    const QString leading = path(QStringLiteral("leading-out/Quelmari Design.app/Contents"));
    if (!QFileInfo::exists(leading)) {
        QVERIFY(QDir().mkpath(leading));
        QVERIFY(QFile::link(QStringLiteral("../../../publisher.key"), leading + QStringLiteral("/key")));
        const QString fifo = path(QStringLiteral("with-fifo/Quelmari Design.app/Contents"));
        QVERIFY(QDir().mkpath(fifo));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo + QStringLiteral("/pipe")).constData(), 0600), 0);
    }
    const QString out = path(QStringLiteral("refused.delta"));
    const Run run = runTool({QStringLiteral("delta"), QStringLiteral("--from"), from, QStringLiteral("--to"), to,
                             QStringLiteral("--out"), out});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("quelmari-release: ") && QString::fromUtf8(run.err).contains(says), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral(".part")));
}

QTEST_GUILESS_MAIN(TestReleaseTool)
#include "tst_releasetool.moc"
