#include "CleanupFixture.h"
#include "FileFlags.h"
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestPlatform.h"
#include "TestData.h"
#include "TestTrash.h"
#include "cleanup/InstallerCleanupManager.h"
#include "cleanup/PendingCleanupRecord.h"
#include "platform/PlatformPaths.h"

#include <QDateTime>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CleanupFixture;

namespace {

const QString autoCleanKey = QStringLiteral("quelmari.autoCleanInstaller");
const QString keptKey = QStringLiteral("quelmari.dismissedDownloadDmgs");
const QString downloadsTitle = QStringLiteral("检测到已下载的安装包");
const QString downloadsDetail = QStringLiteral("Quelmari Design 已正常运行，是否将「下载」文件夹中的旧安装包移入废纸篓？");
const QString manualTitle = QStringLiteral("清理 Quelmari Design 安装包");
const QString manualDetail = QStringLiteral("检测到以下安装包，是否全部移入废纸篓？");

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}


// One user's machine: a home of its own with Downloads, the update cache, settings and Trash,
// a volumes folder and a recording stand-in for hdiutil. The cleanup is handed these folders;
// only the Trash is found through the home.
class Fixture
{
public:
    Fixture()
    {
        updates = home.path() + QStringLiteral("/cache/updates");
        pendingRecord = home.path() + QStringLiteral("/cache/pending_cleanup.json");
        volumes = tools.path() + QStringLiteral("/Volumes");
        hdiutil = tools.path() + QStringLiteral("/hdiutil");
        log = tools.path() + QStringLiteral("/hdiutil.log");
        QDir().mkpath(updates); // the record lies beside it
        QDir().mkpath(volumes);
        // A lived-in home has its data folder; Qt makes only "Trash" inside it.
        QDir().mkpath(home.path() + QStringLiteral("/.local/share"));
        settings = std::make_unique<QSettings>(home.settingsFile(), QSettings::IniFormat);
        makeManager();
    }

    void makeManager()
    {
        const auto at = [](const QString &path) { return [path] { return path; }; };
        manager = std::make_unique<InstallerCleanupManager>(
            alerts, *settings,
            InstallerCleanupEnvironment{at(home.downloads()), at(updates), at(pendingRecord), volumes, hdiutil,
                                        detachTimeoutMs});
    }

    // A new process: the settings come back from disk, through a file no QSettings has cached.
    void relaunch()
    {
        manager.reset();
        settings->sync();
        const QString next = home.path() + QStringLiteral("/settings-%1.ini").arg(++m_launches);
        QFile::copy(settings->fileName(), next);
        settings = std::make_unique<QSettings>(next, QSettings::IniFormat);
        makeManager();
    }

    QString download(const QString &name, qint64 size = 1000)
    {
        const QString path = home.downloads() + QLatin1Char('/') + name;
        return makeFile(path, size) ? path : QString();
    }

    QString cached(const QString &name, qint64 size = 1000)
    {
        const QString path = updates + QLatin1Char('/') + name;
        return makeFile(path, size) ? path : QString();
    }

    // Records "argc|arg…|present" per call; "moved" if a watched image had already left its
    // place. It takes its time, so a detach that is not waited for is caught. A volume whose name
    // ends in " 2.1" is busy: hdiutil fails; one ending in " hung" never returns.
    bool installStandIn(const QStringList &watched)
    {
        QStringList quoted;
        for (const QString &path : watched)
            quoted.append(shellQuoted(path));
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "case \"$2\" in *' hung') exec sleep 60 ;; esac\n"
                                   "sleep 0.2\n"
                                   "state=present\n"
                                   "for f in %1; do [ -e \"$f\" ] || state=moved; done\n"
                                   "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                                   "printf '|%s\\n' \"$state\"; } >> %2\n"
                                   "case \"$2\" in *' 2.1') exit 1 ;; esac\n")
                                   .arg(quoted.join(QLatin1Char(' ')), shellQuoted(log));
        QFile file(hdiutil);
        return file.open(QIODevice::WriteOnly) && file.write(script.toUtf8()) > 0
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList detachCalls() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Linux's record folder; macOS keeps no records beside its Trash (TestTrash).
    QString trashInfoDir() const { return TestTrash::infoDir(home.path()); }

    bool inTrash(const QString &name) const { return TestTrash::contains(home.path(), name); }

    qsizetype trashCount() const { return TestTrash::entries(home.path()).size(); }

    QStringList keptNames() const { return sorted(settings->value(keptKey).toStringList()); }

    void writeRecord(const QString &dmgPath, const QString &version)
    {
        PendingCleanupRecord{dmgPath, version, QStringLiteral("auto_update")}.write(pendingRecord);
    }

    IsolatedHome home;
    QTemporaryDir tools;
    QString updates;
    QString pendingRecord;
    QString volumes;
    QString hdiutil;
    QString log;
    int detachTimeoutMs = 60'000;
    std::unique_ptr<QSettings> settings;
    ScriptedAlertPresenter alerts;
    std::unique_ptr<InstallerCleanupManager> manager;

private:
    int m_launches = 0;
};

} // namespace

class TestInstallerCleanupManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void downloadsPromptAtLaunch();
    void updatePrompt_data();
    void updatePrompt();
    void autoCleanSkipsOnlyTheUpdatePrompt();
    void launchGoesOnToDownloads_data();
    void launchGoesOnToDownloads();
    void recordNamesOnlyTheUpdateCache_data();
    void recordNamesOnlyTheUpdateCache();
    void keptNames_data();
    void keptNames();
    void sameNameInBothFolders();
    void nothingToClean();
    void nameThatIsNotUtf8GoesByItsBytes();
    void trashRecordLeadsBack_data();
    void trashRecordLeadsBack();
    void trashKeepsWhatIsAlreadyThere();
    void oneOfThreeStays_data();
    void oneOfThreeStays();
    void detachBeforeTrash_data();
    void detachBeforeTrash();
};

void TestInstallerCleanupManager::downloadsPromptAtLaunch()
{
    Fixture f;
    const QString image = f.download(QStringLiteral("Quelmari-Design-2.0.DMG"), 1500);
    const QString other = f.download(QStringLiteral("notes.txt"));
    QVERIFY(!image.isEmpty());
    QVERIFY(QDir().mkpath(f.volumes + QStringLiteral("/Quelmari Design")));
    QVERIFY(f.installStandIn({image}));

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->checkAfterLaunch(nullptr);

    QCOMPARE(f.alerts.shown().size(), 1);
    const AlertRequest &prompt = f.alerts.shown().first();
    QCOMPARE(prompt.messageText, downloadsTitle);
    QCOMPARE(prompt.informativeText, downloadsDetail + QStringLiteral("\n\n• Quelmari-Design-2.0.DMG\n可释放约 2 KB。"));
    QCOMPARE(prompt.buttons, (QStringList{QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")}));
    QVERIFY(!prompt.checkboxTitle.has_value());
    QCOMPARE(prompt.style, AlertStyle::Informational);
    QVERIFY(prompt.activateApplication);

    // In the real Trash; on Linux with the record of where it came from (the Finder keeps that
    // itself on macOS).
    QVERIFY(!QFile::exists(image));
    QVERIFY(f.inTrash(QStringLiteral("Quelmari-Design-2.0.DMG")));
    if constexpr (!TestPlatform::isMacOS) {
        const std::optional<QByteArray> infoText = TestTrash::record(f.home.path(), QStringLiteral("Quelmari-Design-2.0.DMG"));
        QVERIFY(infoText);
        QVERIFY(infoText->startsWith("[Trash Info]\n"));
        const QByteArray pathLine = QByteArray("\nPath=") + QUrl::toPercentEncoding(image, "/") + '\n';
        QVERIFY2(infoText->contains(pathLine), infoText->constData());
    }
    QVERIFY(QFile::exists(other));
    QCOMPARE(f.detachCalls(), QStringList{QStringLiteral("3|detach|%1/Quelmari Design|-quiet|present").arg(f.volumes)});
    QVERIFY(!f.settings->contains(keptKey)); // "移入废纸篓" records nothing
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::updatePrompt_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ticked");

    QTest::newRow("移入废纸篓") << AlertFirstButtonReturn << false;
    QTest::newRow("移入废纸篓, ticked") << AlertFirstButtonReturn << true;
    QTest::newRow("暂时保留") << AlertSecondButtonReturn << false;
    QTest::newRow("暂时保留, ticked") << AlertSecondButtonReturn << true;
}

void TestInstallerCleanupManager::updatePrompt()
{
    QFETCH(int, answer);
    QFETCH(bool, ticked);

    Fixture f;
    const QString image = f.cached(QStringLiteral("Quelmari-Design-2.1.0.dmg"), 2'500'000);
    const QString downloaded = f.download(QStringLiteral("Quelmari-Design-2.0.dmg"));
    f.writeRecord(image, QStringLiteral("2.1.0"));

    f.alerts.enqueue(answer, ticked);
    f.manager->checkAfterLaunch(nullptr);

    // Only the update prompt: Downloads is left for the next launch.
    QCOMPARE(f.alerts.shown().size(), 1);
    const AlertRequest &prompt = f.alerts.shown().first();
    QCOMPARE(prompt.messageText, QStringLiteral("已更新至 Quelmari Design v2.1.0"));
    QCOMPARE(prompt.informativeText,
             QStringLiteral("更新已顺利完成，是否将下载的安装包移入废纸篓以释放磁盘空间？\n\n"
                            "• Quelmari-Design-2.1.0.dmg\n可释放约 2.5 MB。"));
    QCOMPARE(prompt.checkboxTitle, std::optional<QString>(QStringLiteral("以后更新完成后自动清理安装包")));
    QVERIFY(!QFile::exists(f.pendingRecord));

    const bool trashed = answer == AlertFirstButtonReturn;
    QCOMPARE(QFile::exists(image), !trashed);
    QCOMPARE(f.inTrash(QStringLiteral("Quelmari-Design-2.1.0.dmg")), trashed);
    QVERIFY(QFile::exists(downloaded));
    QVERIFY(!f.settings->contains(keptKey)); // the update prompt never records names
    QCOMPARE(f.manager->autoCleanEnabled(), ticked);

    // Next launch, the record gone: only Downloads can be offered; the cached image is not.
    f.relaunch();
    QCOMPARE(f.manager->autoCleanEnabled(), ticked);
    f.alerts.enqueue(AlertSecondButtonReturn);
    f.manager->checkAfterLaunch(nullptr);
    QCOMPARE(f.alerts.shown().size(), 2);
    QCOMPARE(f.alerts.shown().last().messageText, downloadsTitle);
    QCOMPARE(f.alerts.shown().last().informativeText,
             downloadsDetail + QStringLiteral("\n\n• Quelmari-Design-2.0.dmg\n可释放约 1 KB。"));
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::autoCleanSkipsOnlyTheUpdatePrompt()
{
    Fixture f;
    const QString image = f.cached(QStringLiteral("Quelmari-Design-2.1.0.dmg"));
    const QString downloaded = f.download(QStringLiteral("Quelmari-Design-2.0.dmg"));
    f.writeRecord(image, QStringLiteral("2.1.0"));
    f.settings->setValue(autoCleanKey, true);
    QVERIFY(QDir().mkpath(f.volumes + QStringLiteral("/Quelmari Design 2.1.0")));
    QVERIFY(f.installStandIn({image}));

    f.manager->checkAfterLaunch(nullptr);

    QCOMPARE(f.alerts.shown().size(), 0);
    QVERIFY(!QFile::exists(f.pendingRecord));
    QVERIFY(f.inTrash(QStringLiteral("Quelmari-Design-2.1.0.dmg")));
    QCOMPARE(f.detachCalls().size(), 1);
    QVERIFY(f.detachCalls().first().endsWith(QLatin1String("|present")));
    QVERIFY(QFile::exists(downloaded));
    QVERIFY(!f.settings->contains(keptKey));

    // The manual prompt still asks.
    f.alerts.enqueue(AlertSecondButtonReturn);
    f.manager->manualCleanup(nullptr);
    QCOMPARE(f.alerts.shown().size(), 1);
    QCOMPARE(f.alerts.shown().first().messageText, manualTitle);
    QVERIFY(!f.alerts.shown().first().checkboxTitle.has_value());
    QVERIFY(QFile::exists(downloaded));
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::launchGoesOnToDownloads_data()
{
    QTest::addColumn<QString>("fixture"); // empty: a record naming an image that has gone
    QTest::addColumn<bool>("recordStays");

    QTest::newRow("image gone") << QString() << false;
    QTest::newRow("non-string member") << "record-version-number.json" << true;
    QTest::newRow("zero-byte record") << "record-empty.json" << true;
    QTest::newRow("not JSON") << "record-not-json.json" << true;
}

void TestInstallerCleanupManager::launchGoesOnToDownloads()
{
    QFETCH(QString, fixture);
    QFETCH(bool, recordStays);

    Fixture f;
    const QString downloaded = f.download(QStringLiteral("Quelmari-Design-2.0.DMG"));
    if (fixture.isEmpty())
        f.writeRecord(f.updates + QStringLiteral("/Quelmari-Design-2.1.0.dmg"), QStringLiteral("2.1.0"));
    else
        QVERIFY(QFile::copy(TestData::path(QStringLiteral(QUELMARI_TEST_DATA), fixture), f.pendingRecord));

    f.alerts.enqueue(AlertSecondButtonReturn);
    f.manager->checkAfterLaunch(nullptr);

    QCOMPARE(QFile::exists(f.pendingRecord), recordStays);
    QCOMPARE(f.alerts.shown().size(), 1);
    QCOMPARE(f.alerts.shown().first().messageText, downloadsTitle);
    QVERIFY(!f.alerts.shown().first().checkboxTitle.has_value());
    QVERIFY(QFile::exists(downloaded));
    QCOMPARE(f.keptNames(), QStringList{QStringLiteral("Quelmari-Design-2.0.DMG")});
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::recordNamesOnlyTheUpdateCache_data()
{
    QTest::addColumn<QString>("named"); // what an edited record names; "updates/" is the update cache
    QTest::addColumn<bool>("autoClean");

    QTest::newRow("a folder of the user's") << "Documents" << true;
    QTest::newRow("a folder of the user's, asked") << "Documents" << false;
    QTest::newRow("a file of the user's") << "Documents/thesis.dmg" << true;
    QTest::newRow("a link in the update cache to a file of the user's") << "updates/Quelmari-Design-2.1.0.dmg" << true;
    QTest::newRow("a link in the update cache to a file of the user's, asked") << "updates/Quelmari-Design-2.1.0.dmg" << false;
    QTest::newRow("a file in a folder of the update cache") << "updates/old/Quelmari-Design-2.1.0.dmg" << true;
    QTest::newRow("a file reached by climbing out of the update cache") << "updates/../Quelmari-Design-2.1.0.dmg" << true;
    QTest::newRow("the update cache itself") << "updates" << true;
    QTest::newRow("a file in an update cache that is a link to a folder of the user's") << "updates/thesis.dmg" << true;
}

// A record that an edit points elsewhere offers nothing and, with automatic cleanup on, sends
// nothing to the Trash: it is consumed and goes as if it had not been there.
void TestInstallerCleanupManager::recordNamesOnlyTheUpdateCache()
{
    QFETCH(QString, named);
    QFETCH(bool, autoClean);

    Fixture f;
    const QString home = f.home.path();
    const QString cacheRoot = QFileInfo(f.updates).path();
    const QString documents = home + QStringLiteral("/Documents");
    QVERIFY(makeFile(documents + QStringLiteral("/thesis.dmg"), 1000));
    QVERIFY(makeFile(cacheRoot + QStringLiteral("/Quelmari-Design-2.1.0.dmg"), 1000));
    QVERIFY(makeFile(f.updates + QStringLiteral("/old/Quelmari-Design-2.1.0.dmg"), 1000));
    if (named == u"updates/Quelmari-Design-2.1.0.dmg")
        QVERIFY(QFile::link(documents + QStringLiteral("/thesis.dmg"), f.updates + QStringLiteral("/Quelmari-Design-2.1.0.dmg")));
    if (named == u"updates/thesis.dmg") {
        QVERIFY(QDir(f.updates).removeRecursively());
        QVERIFY(QFile::link(documents, f.updates));
    }
    const QString path = (named.startsWith(u"updates") ? cacheRoot : home) + u'/' + named;
    QVERIFY(QFileInfo::exists(path));
    f.writeRecord(path, QStringLiteral("2.1.0"));
    f.settings->setValue(autoCleanKey, autoClean);

    f.alerts.enqueue(AlertFirstButtonReturn); // were anything offered, "移入废纸篓"
    f.manager->checkAfterLaunch(nullptr);

    QVERIFY(!QFile::exists(f.pendingRecord)); // consumed as any readable record is
    QCOMPARE(f.trashCount(), 0);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(QFileInfo::exists(documents + QStringLiteral("/thesis.dmg")));
    QCOMPARE(f.detachCalls(), QStringList());
    QVERIFY(f.alerts.shown().isEmpty()); // Downloads holds nothing to offer
}

void TestInstallerCleanupManager::keptNames_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("downloads");
    QTest::addColumn<QStringList>("keptAfter");

    const QString a = QStringLiteral("quelmari-design-a.dmg");
    const QString b = QStringLiteral("Quelmari-Design-b.DMG");
    QTest::newRow("one image") << QVariant() << QStringList{a} << QStringList{a};
    QTest::newRow("two images") << QVariant() << QStringList{a, b} << sorted({a, b});
    QTest::newRow("stored as a string") << QVariant(a) << QStringList{a, b} << sorted({a, b});
    QTest::newRow("list with a number") << QVariant(QVariantList{a, 3}) << QStringList{a, b} << sorted({a, b});
    QTest::newRow("other names kept before")
        << QVariant(QStringList{QStringLiteral("old.dmg"), QStringLiteral("other.dmg")}) << QStringList{a}
        << sorted({QStringLiteral("old.dmg"), QStringLiteral("other.dmg"), a});
}

void TestInstallerCleanupManager::keptNames()
{
    QFETCH(QVariant, stored);
    QFETCH(QStringList, downloads);
    QFETCH(QStringList, keptAfter);

    Fixture f;
    if (stored.isValid())
        f.settings->setValue(keptKey, stored);
    for (const QString &name : downloads)
        QVERIFY(!f.download(name).isEmpty());
    const QString cachedImage = f.cached(QStringLiteral("update.dmg"));

    // A stored value that is not a list of texts hides nothing, and the answer replaces it.
    f.alerts.enqueue(AlertSecondButtonReturn);
    f.manager->checkAfterLaunch(nullptr);
    QCOMPARE(f.alerts.shown().size(), 1);
    QCOMPARE(f.alerts.shown().first().informativeText.count(QStringLiteral("• ")), downloads.size());
    QCOMPARE(f.keptNames(), keptAfter);

    // Later launches offer none of them.
    f.relaunch();
    f.manager->checkAfterLaunch(nullptr);
    QCOMPARE(f.alerts.shown().size(), 1);

    // Manual cleanup lists them all; "移入废纸篓" leaves the kept names as they are.
    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);
    QCOMPARE(f.alerts.shown().size(), 2);
    QCOMPARE(f.alerts.shown().last().informativeText.count(QStringLiteral("• ")), downloads.size() + 1);
    for (const QString &name : downloads)
        QVERIFY(f.inTrash(name));
    QVERIFY(f.inTrash(QStringLiteral("update.dmg")));
    QCOMPARE(f.keptNames(), keptAfter);

    // Downloaded again under a kept name: still not offered; a new name is.
    QVERIFY(!f.download(downloads.first()).isEmpty());
    QVERIFY(!f.download(QStringLiteral("quelmari-design-new.dmg")).isEmpty());
    f.relaunch();
    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->checkAfterLaunch(nullptr);
    QCOMPARE(f.alerts.shown().size(), 3);
    QCOMPARE(f.alerts.shown().last().informativeText,
             downloadsDetail + QStringLiteral("\n\n• quelmari-design-new.dmg\n可释放约 1 KB。"));
    QVERIFY(QFile::exists(f.home.downloads() + QLatin1Char('/') + downloads.first()));
    QVERIFY(!QFile::exists(cachedImage));
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::sameNameInBothFolders()
{
    Fixture f;
    const QString name = QStringLiteral("Quelmari-Design-2.0.dmg");
    const QString downloaded = f.download(name);
    const QString cached = f.cached(name);

    f.alerts.enqueue(AlertSecondButtonReturn);
    f.alerts.enqueue(AlertSecondButtonReturn);
    f.manager->manualCleanup(nullptr);
    f.manager->manualCleanup(nullptr);

    QCOMPARE(f.alerts.shown().size(), 2);
    const AlertRequest &prompt = f.alerts.shown().first();
    QCOMPARE(prompt.messageText, manualTitle);
    QCOMPARE(prompt.informativeText,
             manualDetail + QStringLiteral("\n\n• Quelmari-Design-2.0.dmg\n• Quelmari-Design-2.0.dmg\n可释放约 2 KB。"));
    QVERIFY(!prompt.checkboxTitle.has_value());
    QCOMPARE(f.settings->value(keptKey).toStringList(), QStringList{name}); // once, after two answers

    // Both go, neither over the other.
    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);
    QVERIFY(!QFile::exists(downloaded));
    QVERIFY(!QFile::exists(cached));
    QCOMPARE(f.trashCount(), 2);
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::nothingToClean()
{
    Fixture f;
    QVERIFY(!f.download(QStringLiteral("quelmari design 2.0.dmg")).isEmpty());
    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    QCOMPARE(f.alerts.shown().size(), 1);
    const AlertRequest &notice = f.alerts.shown().first();
    QCOMPARE(notice.messageText, QStringLiteral("没有需要清理的安装包"));
    QCOMPARE(notice.informativeText, QStringLiteral("下载文件夹与更新缓存中未发现 Quelmari Design 的 DMG 安装包。"));
    QCOMPARE(notice.buttons, QStringList{QStringLiteral("好的")});
    QVERIFY(!notice.checkboxTitle.has_value());
    QCOMPARE(notice.style, AlertStyle::Informational);
    QVERIFY(notice.activateApplication);

    // At launch, nothing found shows nothing.
    f.manager->checkAfterLaunch(nullptr);
    QCOMPARE(f.alerts.shown().size(), 1);
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

// A Linux name is bytes: one that is not UTF-8 has no QString, yet it must leave with its
// neighbours, keep its bytes in the Trash and not clash with an entry already there.
void TestInstallerCleanupManager::nameThatIsNotUtf8GoesByItsBytes()
{
    if (TestPlatform::isMacOS)
        QSKIP("macOS file systems keep every name in UTF-8");
    Fixture f;
    const QByteArray name("quelmari-design-\351.dmg");
    const QByteArray path = QFile::encodeName(f.home.downloads()) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "image", 5), ssize_t(5));
    ::close(fd);
    const QString neighbour = f.download(QStringLiteral("quelmari-design-2.0.dmg"));
    QVERIFY(!neighbour.isEmpty());
    // An earlier entry of the same name is already in the Trash.
    const QByteArray trash = QFile::encodeName(f.home.path()) + "/.local/share/Trash";
    QVERIFY(QDir().mkpath(f.trashInfoDir()) && QDir().mkpath(f.home.trashFiles()));
    // No QString names these files, so QTemporaryDir could not remove them.
    const auto removeByBytes = qScopeGuard([&] {
        for (const QByteArray &leftover : {path, QByteArray(trash + "/files/" + name), QByteArray(trash + "/info/" + name + ".trashinfo"),
                                           QByteArray(trash + "/files/" + name + ".1"), QByteArray(trash + "/info/" + name + ".1.trashinfo")})
            ::unlink(leftover.constData());
    });
    for (const QByteArray &earlier : {QByteArray(trash + "/files/" + name), QByteArray(trash + "/info/" + name + ".trashinfo")}) {
        const int e = ::open(earlier.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(e >= 0);
        ::close(e);
    }

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    QCOMPARE(f.alerts.shown().size(), 1);
    QCOMPARE(f.alerts.shown().first().informativeText.count(QStringLiteral("• ")), 2);
    struct stat st;
    QCOMPARE(::lstat(path.constData(), &st), -1); // gone from Downloads
    QVERIFY(f.inTrash(QStringLiteral("quelmari-design-2.0.dmg")));
    const QByteArray entry = trash + "/files/" + name + ".1";
    QCOMPARE(::lstat(entry.constData(), &st), 0);
    QCOMPARE(qint64(st.st_size), qint64(5));
    const QByteArray infoPath = trash + "/info/" + name + ".1.trashinfo";
    QByteArray infoText(4096, '\0');
    const int in = ::open(infoPath.constData(), O_RDONLY);
    QVERIFY(in >= 0);
    infoText.truncate(qMax<ssize_t>(0, ::read(in, infoText.data(), size_t(infoText.size()))));
    ::close(in);
    QVERIFY(infoText.startsWith("[Trash Info]\n"));
    QVERIFY2(infoText.contains(QByteArray("\nPath=" + path.toPercentEncoding("/") + '\n')), infoText.constData());
    QVERIFY2(infoText.contains("%E9.dmg\n"), infoText.constData());
    QVERIFY(infoText.contains("\nDeletionDate="));
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::trashRecordLeadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("space") << QStringLiteral("Quelmari-Design 1.0.5.dmg");
    // The name curl -O keeps for an address with an encoded space.
    QTest::newRow("%20") << QStringLiteral("Quelmari-Design%201.0.5.dmg");
    QTest::newRow("%") << QStringLiteral("Quelmari-Design-100%.dmg");
    QTest::newRow("#") << QStringLiteral("Quelmari-Design#2.dmg");
    QTest::newRow("%#") << QStringLiteral("Quelmari-Design-%#.dmg");
    QTest::newRow("Chinese") << QStringLiteral("Quelmari-Design-设计 版.dmg");
    QTest::newRow("newline") << QStringLiteral("Quelmari-Design-2.0\n.dmg");
    QTest::newRow("?, & and +") << QStringLiteral("Quelmari-Design?a=1&b=2+3.dmg");
}

// Read back by the freedesktop.org rules: the record's Path, percent-decoded, is the image's
// original absolute path, so the Trash can give the image back under its own name.
// On macOS the image goes into ~/.Trash under its own name and the Finder keeps the way back.
void TestInstallerCleanupManager::trashRecordLeadsBack()
{
    QFETCH(QString, name);
    Fixture f;
    const QString image = f.download(name, 1234);
    QVERIFY(!image.isEmpty());

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    QCOMPARE(f.alerts.shown().size(), 1);
    QVERIFY(!QFile::exists(image));
    QVERIFY(f.inTrash(name));
    QCOMPARE(QFileInfo(f.home.trashFiles() + u'/' + name).size(), qint64(1234));
    if constexpr (TestPlatform::isMacOS) {
        QCOMPARE(f.trashCount(), 1);
        return;
    }
    const std::optional<QByteArray> record = TestTrash::record(f.home.path(), name);
    QVERIFY(record);
    const QList<QByteArray> lines = record->split('\n');
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines[0], QByteArray("[Trash Info]"));
    QByteArray path;
    QByteArray date;
    for (const QByteArray &line : lines) {
        if (line.startsWith("Path="))
            path = line.mid(5);
        else if (line.startsWith("DeletionDate="))
            date = line.mid(13);
    }
    // Everything but the unreserved characters and "/" is escaped, so no line, "%" or "#" is raw.
    for (const char c : path)
        QVERIFY2(QByteArrayView("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%").contains(c), path.constData());
    QCOMPARE(QByteArray::fromPercentEncoding(path), QFile::encodeName(image));
    QVERIFY(QDateTime::fromString(QString::fromLatin1(date), Qt::ISODate).isValid());

    // A Trash client of the desktop's own lists it under its original path.
    const QString trashList = QStandardPaths::findExecutable(QStringLiteral("trash-list"));
    if (trashList.isEmpty() || name.contains(u'\n')) {
        qInfo("trash-list not asked");
        return;
    }
    QProcess list;
    list.start(trashList, {});
    QVERIFY(list.waitForFinished(30000));
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    QVERIFY2(listed.contains(u' ' + image + u'\n'), qPrintable(listed));
}

// "Trash/files" may hold an entry of the image's name with no record of its own (left by another
// program): it stays as it was, and the image takes the next free name with its record. On macOS
// an entry of that name in ~/.Trash stays too; the Finder chooses the other name itself.
void TestInstallerCleanupManager::trashKeepsWhatIsAlreadyThere()
{
    Fixture f;
    const QString image = f.download(QStringLiteral("Quelmari-Design-2.0.dmg"), 300);
    QVERIFY(!image.isEmpty());
    const QString stray = f.home.trashFiles() + QStringLiteral("/Quelmari-Design-2.0.dmg");
    QVERIFY(makeFile(stray, 77));
    if constexpr (!TestPlatform::isMacOS)
        QVERIFY(QDir().mkpath(f.trashInfoDir()));

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    QVERIFY(!QFile::exists(image));
    QCOMPARE(QFileInfo(stray).size(), qint64(77));
    if constexpr (TestPlatform::isMacOS) {
        QStringList others = TestTrash::entries(f.home.path());
        QVERIFY2(others.removeAll(QStringLiteral("Quelmari-Design-2.0.dmg")) == 1 && others.size() == 1, qPrintable(others.join(u',')));
        QCOMPARE(QFileInfo(f.home.trashFiles() + u'/' + others.first()).size(), qint64(300));
        QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
        return;
    }
    QVERIFY(!QFile::exists(f.trashInfoDir() + QStringLiteral("/Quelmari-Design-2.0.dmg.trashinfo")));
    QCOMPARE(QFileInfo(f.home.trashFiles() + QStringLiteral("/Quelmari-Design-2.0.dmg.1")).size(), qint64(300));
    QFile info(f.trashInfoDir() + QStringLiteral("/Quelmari-Design-2.0.dmg.1.trashinfo"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    QVERIFY(info.readAll().contains(QByteArray("\nPath=" + QUrl::toPercentEncoding(image, "/") + '\n')));
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::oneOfThreeStays_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stays"); // on this system
    QTest::newRow("held in place") << "held" << true;
    // Too long for its ".trashinfo": it stays, and the Trash does not look for ever. macOS keeps
    // no record, and the name fits its file systems: it goes with the others.
    QTest::newRow("name too long for the Trash") << "long name" << !TestPlatform::isMacOS;
}

void TestInstallerCleanupManager::oneOfThreeStays()
{
    QFETCH(QString, how);
    QFETCH(bool, stays);

    Fixture f;
    const QString first = f.download(QStringLiteral("quelmari-design-a.dmg"));
    const QString last = f.download(QStringLiteral("quelmari-design-c.dmg"));
    QString stuck;
    std::function<void()> release = [] {};
    if (how == QLatin1String("long name")) {
        stuck = f.download(QStringLiteral("quelmari-design-") + QString(230, QLatin1Char('x')) + QStringLiteral(".dmg"));
    } else if (PlatformPaths::runningAsRoot()) {
        stuck = f.cached(QStringLiteral("b.dmg"));
        if (!setImmutable(stuck, true))
            QSKIP("as root only the immutable flag holds a file in place, and this file system refuses it");
        release = [stuck] { setImmutable(stuck, false); };
    } else {
        stuck = f.cached(QStringLiteral("b.dmg"));
        const QString folder = f.updates;
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        release = [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
    }
    const auto guard = qScopeGuard([&] { release(); });
    QVERIFY(!stuck.isEmpty());

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    QCOMPARE(f.alerts.shown().size(), 1);
    QCOMPARE(f.alerts.shown().first().informativeText.count(QStringLiteral("• ")), 3);
    QVERIFY(f.inTrash(QStringLiteral("quelmari-design-a.dmg")));
    QVERIFY(f.inTrash(QStringLiteral("quelmari-design-c.dmg")));
    QCOMPARE(QFile::exists(stuck), stays);
    QCOMPARE(f.trashCount(), stays ? 2 : 3);
    if constexpr (!TestPlatform::isMacOS)
        QCOMPARE(QDir(f.trashInfoDir()).entryList(QDir::Files).size(), 2); // nothing half-done left behind
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

void TestInstallerCleanupManager::detachBeforeTrash_data()
{
    QTest::addColumn<QStringList>("volumes");
    QTest::addColumn<bool>("hdiutilPresent");
    QTest::addColumn<QStringList>("detached");
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("product volumes, one busy")
        << QStringList{"Quelmari Design", "Quelmari Design 2.1", "quelmari design", "Other Disk", ".Quelmari Design"}
        << true << QStringList{"Quelmari Design", "Quelmari Design 2.1"} << 60'000;
    QTest::newRow("no volumes folder") << QStringList{} << true << QStringList{} << 60'000;
    QTest::newRow("hdiutil cannot be started") << QStringList{"Quelmari Design"} << false << QStringList{} << 60'000;
    // Ended after its time; the other volume and the Trash still follow.
    QTest::newRow("hdiutil hangs") << QStringList{"Quelmari Design hung", "Quelmari Design"} << true
                                   << QStringList{"Quelmari Design"} << 500;
}

void TestInstallerCleanupManager::detachBeforeTrash()
{
    QFETCH(QStringList, volumes);
    QFETCH(bool, hdiutilPresent);
    QFETCH(QStringList, detached);
    QFETCH(int, timeoutMs);

    Fixture f;
    f.detachTimeoutMs = timeoutMs;
    f.makeManager();
    const QString downloaded = f.download(QStringLiteral("Quelmari-Design-2.0.dmg"));
    const QString cached = f.cached(QStringLiteral("Quelmari-Design-2.1.0.dmg"));
    if (volumes.isEmpty())
        QVERIFY(QDir(f.volumes).removeRecursively());
    for (const QString &volume : volumes)
        QVERIFY(QDir().mkpath(f.volumes + QLatin1Char('/') + volume));
    if (hdiutilPresent)
        QVERIFY(f.installStandIn({downloaded, cached}));

    f.alerts.enqueue(AlertFirstButtonReturn);
    f.manager->manualCleanup(nullptr);

    // Each detach ran to its end with both images still in place; then both went.
    QStringList expected;
    for (const QString &volume : detached)
        expected.append(QStringLiteral("3|detach|%1/%2|-quiet|present").arg(f.volumes, volume));
    QCOMPARE(sorted(f.detachCalls()), sorted(expected));
    QVERIFY(f.inTrash(QStringLiteral("Quelmari-Design-2.0.dmg")));
    QVERIFY(f.inTrash(QStringLiteral("Quelmari-Design-2.1.0.dmg")));
    QCOMPARE(f.alerts.shown().size(), 1);
    QVERIFY_NO_UNEXPECTED_ALERTS(f.alerts);
}

QTEST_GUILESS_MAIN(TestInstallerCleanupManager)
#include "tst_installercleanupmanager.moc"
