/*
 * Checks which installer images the cleanup manager finds in the Downloads folder and in the
 * update cache, and how it adds up their sizes. The table test builds both places on disk from
 * name lists and a state word, runs the two look-ups, and compares names, order, paths and total
 * with the row. A second test gives the size sum images that came from a listing and images made
 * from a bare path. Both tests work inside an isolated home, which has to exist before any path is
 * looked up.
 */
#include "AsNobody.h"
#include "CleanupFixture.h"
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "cleanup/InstallerCleanupManager.h"
#include "core/AppConfig.h"
#include "platform/PlatformPaths.h"

#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <optional>

using namespace CleanupFixture;

// Qt Test runs the private slots as test functions; discovery_data() is not a test itself but
// feeds discovery() through the shared name and the _data suffix.
class TestInstallerDiscovery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void discovery_data();
    void discovery();
    void totalSize();
};

namespace {

// Reduces images to sorted names, so a comparison does not depend on the order in which the folder
// was listed.
QStringList sortedNames(const QList<InstallerImage> &images)
{
    QStringList names;
    for (const InstallerImage &image : images)
        names.append(image.name);
    names.sort();
    return names;
}

// Takes its list by value and sorts that copy. Both sides of a comparison must use the same
// case-sensitive sort, otherwise mixed-case names could land in different places.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

void TestInstallerDiscovery::discovery_data()
{
    // Entries: "name=bytes" a file, "name/" a folder. States: "folder", "missing", "plain file",
    // "dangling link", "no permission".
    QTest::addColumn<QStringList>("downloads");
    QTest::addColumn<QString>("downloadsState");
    QTest::addColumn<QStringList>("cache");
    QTest::addColumn<QString>("cacheState");
    QTest::addColumn<QStringList>("foundInDownloads");
    QTest::addColumn<QStringList>("foundInCache");
    // Qt Test checks the type of each streamed value against its column, so the totals in the rows
    // are wrapped in qint64; a plain int would abort the run.
    QTest::addColumn<qint64>("total");

    const QString folder = QStringLiteral("folder");
    // A match needs the prefix "quelmari-design" and the ending ".dmg", both in any ASCII case,
    // with nothing required between them, so "quelmari-designer.dmg" counts too. Total: 1000 + 24
    // + 7 + 3 = 1034.
    QTest::newRow("names in Downloads")
        << QStringList{"Quelmari-Design-2.0.DMG=1000", "quelmari-design.dmg=24", "quelmari design 2.0.dmg=5",
                       "my-quelmari-design.dmg=5", "quelmari-design-2.0.dmg.download=5", "quelmari-designer.dmg=7",
                       QString::fromUtf8("QUELMARI-DESIGN-版本.Dmg=3"),
                       QString::fromUtf8("QUELMAR\u0130-DESIGN.dmg=5"), // lower-cases to "i" + combining dot
                       QString::fromUtf8("quelmari-design.\uFF44\uFF4D\uFF47=5"), // full-width "dmg"
                       "quelmari-design=5", "notes.txt=5"}
        << folder << QStringList{} << folder
        << QStringList{"Quelmari-Design-2.0.DMG", "quelmari-design.dmg", "quelmari-designer.dmg",
                       QString::fromUtf8("QUELMARI-DESIGN-版本.Dmg")}
        << QStringList{} << qint64(1034);
    // Hidden files are skipped and subfolders are not searched, yet a folder whose own name
    // matches is listed. It counts 0 bytes, so the 50 bytes inside it stay out of the total.
    QTest::newRow("hidden, folders and what lies inside them")
        << QStringList{".quelmari-design-hidden.dmg=9", "quelmari-design-old.dmg/",
                       "quelmari-design-old.dmg/quelmari-design-inner.dmg=50", "sub/quelmari-design-deep.dmg=50"}
        << folder << QStringList{".update.dmg=9", "folder.dmg/", "old/nested.dmg=50"} << folder
        << QStringList{"quelmari-design-old.dmg"} << QStringList{"folder.dmg"} << qint64(0);
    // In the cache only the ending decides, not the prefix. "dmg" has no dot before it and
    // "setup.dmg.part" ends otherwise, so both are left out. Total: 10 + 100 + 200 + 1 = 311.
    QTest::newRow("update cache extensions")
        << QStringList{"quelmari-design.dmg=10"} << folder
        << QStringList{"update.DMG=100", "setup.dmg.part=5", "dmg=5", "Quelmari-Design-1.1.0.dmg=200",
                       "archive.tar.dmg=1", "notes.txt=5", "dmg.txt=5"}
        << folder << QStringList{"quelmari-design.dmg"}
        << QStringList{"update.DMG", "Quelmari-Design-1.1.0.dmg", "archive.tar.dmg"} << qint64(311);
    // An absent or unusable Downloads folder must not keep the cache from being searched; the rows
    // after the next one check the reverse.
    QTest::newRow("no Downloads folder")
        << QStringList{} << "missing" << QStringList{"update.dmg=100"} << folder << QStringList{}
        << QStringList{"update.dmg"} << qint64(100);
    QTest::newRow("Downloads is a plain file")
        << QStringList{} << "plain file" << QStringList{"update.dmg=100"} << folder << QStringList{}
        << QStringList{"update.dmg"} << qint64(100);
    QTest::newRow("update cache is a plain file")
        << QStringList{"quelmari-design.dmg=10"} << folder << QStringList{} << "plain file"
        << QStringList{"quelmari-design.dmg"} << QStringList{} << qint64(10);
    QTest::newRow("update cache is a dangling link")
        << QStringList{"quelmari-design.dmg=10"} << folder << QStringList{} << "dangling link"
        << QStringList{"quelmari-design.dmg"} << QStringList{} << qint64(10);
    QTest::newRow("update cache without read permission")
        << QStringList{"quelmari-design.dmg=10"} << folder << QStringList{"update.dmg=100"} << "no permission"
        << QStringList{"quelmari-design.dmg"} << QStringList{} << qint64(10);
}

void TestInstallerDiscovery::discovery()
{
    QFETCH(QStringList, downloads);
    QFETCH(QString, downloadsState);
    QFETCH(QStringList, cache);
    QFETCH(QString, cacheState);
    QFETCH(QStringList, foundInDownloads);
    QFETCH(QStringList, foundInCache);
    QFETCH(qint64, total);

    IsolatedHome home;
    const QString downloadsDir = PlatformPaths::downloadsDir();
    // Stops the test before anything is written or removed recursively if the path lies outside
    // the isolated home.
    QCOMPARE(downloadsDir, home.downloads());
    QVERIFY(makeEntries(downloadsDir, downloads));
    if (downloadsState == QLatin1String("missing")) {
        QVERIFY(QDir(downloadsDir).removeRecursively());
    } else if (downloadsState == QLatin1String("plain file")) {
        QVERIFY(QDir(downloadsDir).removeRecursively());
        QVERIFY(makeFile(downloadsDir, 5));
    }

    // The last branch fills updatesDir(), while permissions are later changed on cacheDir, so both
    // must name the same folder.
    const QString cacheDir = AppConfig::cacheRoot() + QStringLiteral("/updates");
    if (cacheState == QLatin1String("plain file")) {
        QVERIFY(makeFile(cacheDir, 5));
    } else if (cacheState == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(home.path() + QStringLiteral("/nowhere"), cacheDir));
    } else {
        QVERIFY(makeEntries(AppConfig::updatesDir(), cache));
    }
    // A failed check returns early, so the mode is restored by a guard. Being declared after home,
    // it runs before home is destroyed.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(cacheDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // Root lists a folder whatever its mode: as root, the look-up is made as nobody.
    std::optional<AsNobody> asNobody;
    // The entries are made first, since the folder cannot be filled once its mode is cleared. The
    // optional stays empty for other rows and otherwise lives through the look-ups below.
    if (cacheState == QLatin1String("no permission")) {
        asNobody.emplace(home.path());
        QVERIFY2(asNobody->ok(), "cannot go on as nobody");
        QVERIFY(QFile::setPermissions(cacheDir, QFileDevice::Permissions()));
    }

    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    ScriptedAlertPresenter alerts;
    InstallerCleanupManager manager(alerts, settings, InstallerCleanupEnvironment::platform());

    const QList<InstallerImage> downloaded = manager.findDownloadedInstallers();
    QCOMPARE(sortedNames(downloaded), sorted(foundInDownloads));
    const QList<InstallerImage> all = manager.findAllInstallers();
    // mid() clamps its range, so a result that is too short fails the comparison instead of
    // reading past the end.
    QCOMPARE(all.mid(0, downloaded.size()), downloaded); // Downloads first, in the same order
    QCOMPARE(sortedNames(all.mid(downloaded.size())), sorted(foundInCache));

    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString dir = i < downloaded.size() ? downloadsDir : AppConfig::updatesDir();
        QCOMPARE(all[i].path, dir + QLatin1Char('/') + all[i].name);
        QVERIFY(all[i].listedSize.has_value()); // taken with the listing
    }
    QCOMPARE(InstallerCleanupManager::totalSize(all), total);
    // Even a missing or unreadable folder gives an empty result without an alert.
    QCOMPARE(alerts.shown().size(), 0);
}

void TestInstallerDiscovery::totalSize()
{
    IsolatedHome home;
    QVERIFY(makeFile(home.downloads() + QStringLiteral("/quelmari-design-1.dmg"), 1000));
    // Lies beside Downloads, not in it, so the listing below still holds one image.
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/folder.dmg")));
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    ScriptedAlertPresenter alerts;
    InstallerCleanupManager manager(alerts, settings, InstallerCleanupEnvironment::platform());

    const QList<InstallerImage> listed = manager.findDownloadedInstallers();
    QCOMPARE(listed.size(), 1);
    const InstallerImage vanished = InstallerImage::atPath(home.path() + QStringLiteral("/gone.dmg"));

    QCOMPARE(InstallerCleanupManager::totalSize({}), qint64(0));
    // The vanished file comes first to show that it adds 0 and does not end the sum: 0 + 1000 =
    // 1000.
    QCOMPARE(InstallerCleanupManager::totalSize({vanished, listed.first()}), qint64(1000));
    // A path that did not come from a listing is read when needed; a folder counts 0.
    QCOMPARE(InstallerCleanupManager::totalSize({InstallerImage::atPath(listed.first().path)}), qint64(1000));
    QCOMPARE(InstallerCleanupManager::totalSize({InstallerImage::atPath(home.path() + QStringLiteral("/folder.dmg/"))}),
             qint64(0));
    // QFileInfo::fileName() is empty for a path ending in a slash, so the name has to be taken
    // without it.
    QCOMPARE(InstallerImage::atPath(home.path() + QStringLiteral("/folder.dmg/")).name, QStringLiteral("folder.dmg"));
}

// Runs without a GUI application. The .moc include below is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestInstallerDiscovery)
#include "tst_installerdiscovery.moc"
