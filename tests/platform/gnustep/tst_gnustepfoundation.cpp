#include "IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

// The macOS build's Foundation code run against GNUstep Base: the user's choices under their
// exact keys in the application's own domain, and the bundle's strings from its Info.plist.
// The probe is the code under test in a process of its own, copied into an application wrapper
// so that it has a main bundle; one command a process, so every value is read back from disk.
//
// GNUstep takes the home folder from the password database, not from HOME: the isolated home
// holds a GNUstep.conf (GNUSTEP_CONFIG_FILE) that puts the defaults into it. GNUstep Base 1.28
// (Debian 12) names the application's domain after the process; 1.31 and macOS after the
// bundle identifier. Its main bundle is the wrapper GNUstep knows, "<name>.app/<executable>"
// with Resources/Info.plist, where macOS has Contents/MacOS and Contents/Info.plist.
class TestGnustepFoundation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void valueKinds_data();
    void valueKinds();
    void exactKeysInTheApplicationsDomain();
    void infoPlist_data();
    void infoPlist();

private:
    bool writeInfoPlist(const QString &format);
    // The probe's output lines; a failed run fails the test.
    std::optional<QStringList> probe(const QStringList &arguments);
    QString applicationDomain();
    QString defaultsFolder() const { return m_home->path() + QStringLiteral("/GNUstep/Defaults"); }

    std::unique_ptr<IsolatedHome> m_home;
    QString m_app;
    QString m_executable;
};

namespace {

const QString bundleIdentifier = QStringLiteral("example.quelmari.design");
const QString executableName = QStringLiteral("QuelmariDesign");
const QString downloadsReason = QStringLiteral("Quelmari Design 会在“下载”文件夹中查找旧的安装包，以便清理。");

} // namespace

void TestGnustepFoundation::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = m_home->path() + QStringLiteral("/Quelmari Design.app");
    m_executable = m_app + u'/' + executableName;
    QVERIFY(QDir().mkpath(m_app + QStringLiteral("/Resources")));
    // A copy, not a link: GNUstep finds the main bundle from the executable's resolved path.
    QVERIFY(QFile::copy(QStringLiteral(QUELMARI_GNUSTEP_PROBE), m_executable));
    QFile config(m_home->path() + QStringLiteral("/GNUstep.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("GNUSTEP_USER_DEFAULTS_DIR=" + defaultsFolder().toUtf8() + "\nGNUSTEP_USER_CONFIG_FILE=\n");
    config.close();
    QVERIFY(writeInfoPlist(QStringLiteral("binary")));
}

void TestGnustepFoundation::cleanup()
{
    m_home.reset();
}

bool TestGnustepFoundation::writeInfoPlist(const QString &format)
{
    const QJsonObject info{{QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
                           {QStringLiteral("CFBundleExecutable"), executableName},
                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")},
                           {QStringLiteral("CFBundleVersion"), QStringLiteral("1.2.3")},
                           {QStringLiteral("NSDownloadsFolderUsageDescription"), downloadsReason},
                           {QStringLiteral("NSHighResolutionCapable"), true}};
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, plistlib, sys\n"
                                 "with open(sys.argv[1], 'wb') as f:\n"
                                 "    plistlib.dump(json.loads(sys.argv[3]), f, "
                                 "fmt=plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML)\n"),
                  m_app + QStringLiteral("/Resources/Info.plist"), format,
                  QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact))});
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning() << "python3 failed:" << python.readAllStandardError();
        return false;
    }
    return true;
}

std::optional<QStringList> TestGnustepFoundation::probe(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GNUSTEP_CONFIG_FILE"), m_home->path() + QStringLiteral("/GNUstep.conf"));
    process.setProcessEnvironment(environment);
    process.start(m_executable, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "probe" << arguments << "failed:" << process.exitCode() << process.readAllStandardError();
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    return output.split(u'\n', Qt::SkipEmptyParts);
}

QString TestGnustepFoundation::applicationDomain()
{
    const std::optional<QStringList> version = probe({QStringLiteral("base-version")});
    if (!version || version->size() != 1)
        return {};
    const QStringList parts = version->first().split(u'.');
    const bool byIdentifier = parts.value(0).toInt() > 1 || (parts.value(0).toInt() == 1 && parts.value(1).toInt() >= 31);
    return byIdentifier ? bundleIdentifier : executableName;
}

void TestGnustepFoundation::valueKinds_data()
{
    QTest::addColumn<QList<QStringList>>("writes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("read");

    const QString skipped = QStringLiteral("quelmari.skippedVersion");
    const QString autoClean = QStringLiteral("quelmari.autoCleanInstaller");
    const QString dismissed = QStringLiteral("quelmari.dismissedDownloadDmgs");
    const QString folder = QStringLiteral("quelmari.lastExportFolder");
    const QString frame = QStringLiteral("quelmari.windowFrame");
    const auto write = [](std::initializer_list<const char *> words, const QStringList &more = {}) {
        QStringList command;
        for (const char *word : words)
            command.append(QString::fromUtf8(word));
        return command + more;
    };

    QTest::newRow("never written") << QList<QStringList>{} << skipped << QStringLiteral("absent");
    QTest::newRow("a string") << QList<QStringList>{write({"set-string"}, {skipped, QStringLiteral("1.1.0")})}
                              << skipped << QStringLiteral("string:1.1.0");
    QTest::newRow("a folder with Chinese")
        << QList<QStringList>{write({"set-string"}, {folder, QStringLiteral("/home/a/设计稿")})} << folder
        << QStringLiteral("string:/home/a/设计稿");
    QTest::newRow("true") << QList<QStringList>{write({"set-bool"}, {autoClean, QStringLiteral("true")})}
                          << autoClean << QStringLiteral("bool:true");
    QTest::newRow("false") << QList<QStringList>{write({"set-bool"}, {autoClean, QStringLiteral("false")})}
                           << autoClean << QStringLiteral("bool:false");
    QTest::newRow("a list of strings")
        << QList<QStringList>{write({"set-list"}, {dismissed, QStringLiteral("Quelmari-Design-1.0.0.dmg"),
                                                   QStringLiteral("下载 (2).dmg")})}
        << dismissed << QStringLiteral("list:Quelmari-Design-1.0.0.dmg|下载 (2).dmg");
    QTest::newRow("an empty list") << QList<QStringList>{write({"set-list"}, {dismissed})} << dismissed
                                   << QStringLiteral("list:");
    QTest::newRow("overwritten") << QList<QStringList>{write({"set-string"}, {skipped, QStringLiteral("1.1.0")}),
                                                       write({"set-string"}, {skipped, QStringLiteral("1.2.0")})}
                                 << skipped << QStringLiteral("string:1.2.0");
    QTest::newRow("removed") << QList<QStringList>{write({"set-string"}, {skipped, QStringLiteral("1.1.0")}),
                                                   write({"remove"}, {skipped})}
                             << skipped << QStringLiteral("absent");
    // Neither a string, a boolean nor a list of strings: there, but of no kind the store knows.
    QTest::newRow("a dictionary") << QList<QStringList>{write({"set-dictionary"}, {frame})} << frame
                                  << QStringLiteral("other");
    QTest::newRow("a list holding a number") << QList<QStringList>{write({"set-list-with-a-number"}, {dismissed})}
                                             << dismissed << QStringLiteral("other");
}

void TestGnustepFoundation::valueKinds()
{
    QFETCH(QList<QStringList>, writes);
    QFETCH(QString, key);
    QFETCH(QString, read);
    for (const QStringList &command : writes)
        QVERIFY(probe(command));
    const std::optional<QStringList> answer = probe({QStringLiteral("get"), key});
    QVERIFY(answer);
    QCOMPARE(*answer, QStringList{read});
}

void TestGnustepFoundation::exactKeysInTheApplicationsDomain()
{
    QVERIFY(probe({QStringLiteral("set-string"), QStringLiteral("quelmari.skippedVersion"), QStringLiteral("1.1.0")}));
    QVERIFY(probe({QStringLiteral("set-bool"), QStringLiteral("quelmari.autoCleanInstaller"), QStringLiteral("true")}));
    QVERIFY(probe({QStringLiteral("set-list"), QStringLiteral("quelmari.dismissedDownloadDmgs"),
                   QStringLiteral("Quelmari-Design-1.0.0.dmg")}));
    QVERIFY(probe({QStringLiteral("set-string"), QStringLiteral("quelmari.lastExportFolder"), QStringLiteral("/home/a/设计稿")}));
    QVERIFY(probe({QStringLiteral("set-string"), QStringLiteral("quelmari.removed"), QStringLiteral("x")}));
    QVERIFY(probe({QStringLiteral("remove"), QStringLiteral("quelmari.removed")}));

    const QString domain = applicationDomain();
    QVERIFY(!domain.isEmpty());
    // One domain on disk, the application's own: nothing in the global domain or another name.
    QCOMPARE(QDir(defaultsFolder()).entryList({QStringLiteral("*.plist")}, QDir::Files),
             QStringList{domain + QStringLiteral(".plist")});
    const std::optional<QStringList> keys = probe({QStringLiteral("keys"), domain});
    QVERIFY(keys);
    QCOMPARE(*keys, (QStringList{QStringLiteral("quelmari.autoCleanInstaller"), QStringLiteral("quelmari.dismissedDownloadDmgs"),
                                 QStringLiteral("quelmari.lastExportFolder"), QStringLiteral("quelmari.skippedVersion")}));
}

void TestGnustepFoundation::infoPlist_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("read");

    QTest::newRow("the version") << QStringLiteral("xml") << QStringLiteral("CFBundleShortVersionString")
                                 << QStringLiteral("string:1.2.3");
    QTest::newRow("the identifier") << QStringLiteral("xml") << QStringLiteral("CFBundleIdentifier")
                                    << QStringLiteral("string:") + bundleIdentifier;
    QTest::newRow("Chinese text") << QStringLiteral("xml") << QStringLiteral("NSDownloadsFolderUsageDescription")
                                  << QStringLiteral("string:") + downloadsReason;
    QTest::newRow("a boolean is no string") << QStringLiteral("xml") << QStringLiteral("NSHighResolutionCapable")
                                            << QStringLiteral("absent");
    QTest::newRow("a missing key") << QStringLiteral("xml") << QStringLiteral("LSMinimumSystemVersion")
                                   << QStringLiteral("absent");
    // What macOS tools may leave behind. GNUstep's NSBundle reads its information dictionary with
    // -[NSDictionary initWithContentsOfFile:], which takes text property lists only (1.28 and
    // GNUstep's current source alike): expected to fail here until GNUstep reads binary ones.
    QTest::newRow("binary: the version") << QStringLiteral("binary") << QStringLiteral("CFBundleShortVersionString")
                                         << QStringLiteral("string:1.2.3");
}

void TestGnustepFoundation::infoPlist()
{
    QFETCH(QString, format);
    QFETCH(QString, key);
    QFETCH(QString, read);
    QVERIFY(writeInfoPlist(format));
    QFile plist(m_app + QStringLiteral("/Resources/Info.plist"));
    QVERIFY(plist.open(QIODevice::ReadOnly));
    QCOMPARE(plist.read(8) == "bplist00", format == u"binary");
    plist.close();
    const std::optional<QStringList> answer = probe({QStringLiteral("info"), key});
    QVERIFY(answer);
    if (format == u"binary")
        QEXPECT_FAIL("", "GNUstep's NSBundle reads text property lists only", Continue);
    QCOMPARE(*answer, QStringList{read});
}

QTEST_GUILESS_MAIN(TestGnustepFoundation)
#include "tst_gnustepfoundation.moc"
