/*
 * Checks the web addresses, the version lookup and the cache paths that AppConfig hands out. The
 * address and plist tests compare values in memory, while the cache tests create an IsolatedHome
 * first and build the expected paths from its cacheHome(). Together the cache tests show that
 * asking for a folder also creates it, and that a folder which cannot be created still yields its
 * path rather than an error.
 */
#include "FileFlags.h"
#include "IsolatedHome.h"
#include "core/AppConfig.h"
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>


class TestAppConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void webUrls();
    void plistVersion_data();
    void plistVersion();
    void versionWithoutBundle();
    void cacheRootRepeated();
    void cacheRootBlockedByFile();
    void cacheRootUnwritableParent();
    void pendingCleanupFileBesideUpdates();
};

void TestAppConfig::webUrls()
{
    QCOMPARE(AppConfig::appName(), QStringLiteral("Quelmari Design"));
    QCOMPARE(AppConfig::homeURL().scheme(), QStringLiteral("https"));
    // Path and trailing slash must both be absent because longer addresses are the home address
    // plus "/...": a slash at the end would put a double slash into the manifest address below.
    QVERIFY(AppConfig::homeURL().path().isEmpty());
    QVERIFY(!AppConfig::homeURL().toString().endsWith(u'/'));
    QVERIFY(AppConfig::workbenchURL().toString().endsWith(QStringLiteral("/app/")));
    QCOMPARE(AppConfig::workbenchURL().host(), AppConfig::homeURL().host());
    QCOMPARE(AppConfig::releaseManifestURL().toString(),
             AppConfig::homeURL().toString() + QStringLiteral("/releases/latest.json"));
    // The host is a subdomain of the domain.
    QVERIFY(AppConfig::websiteHost().endsWith(u'.' + AppConfig::websiteDomain()));
}

void TestAppConfig::plistVersion_data()
{
    QTest::addColumn<QByteArray>("xml");
    // The empty value works as a marker, so this table cannot describe a key that is present with
    // empty text.
    QTest::addColumn<QString>("expected"); // empty: absent

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const QByteArray tail = "</dict>\n</plist>\n";
    QTest::newRow("string") << head + "<key>CFBundleShortVersionString</key><string>3.4.5</string>" + tail << "3.4.5";
    // The wanted name also appears as a string inside an array; only a real key may match, so the
    // answer is 2.0.
    QTest::newRow("after other keys")
        << head + "<key>CFBundleName</key><string>x</string><key>Flag</key><true/>"
                  "<key>List</key><array><string>CFBundleShortVersionString</string></array>"
                  "<key>CFBundleShortVersionString</key><string>2.0</string>" + tail
        << "2.0";
    // A value of another type counts as absent and is not converted to text.
    QTest::newRow("number instead of text") << head + "<key>CFBundleShortVersionString</key><integer>2</integer>" + tail << "";
    QTest::newRow("real instead of text") << head + "<key>CFBundleShortVersionString</key><real>2.5</real>" + tail << "";
    QTest::newRow("missing key") << head + "<key>CFBundleName</key><string>x</string>" + tail << "";
    QTest::newRow("malformed") << QByteArray("<plist><dict><key>CFBundleShortVersionString</key><string>1.2") << "";
    // The value itself is complete, but the document ends without its closing tags. The lookup
    // must give nothing, so it cannot simply return as soon as it has met the key.
    QTest::newRow("broken after the value")
        << head + "<key>CFBundleShortVersionString</key><string>1.2</string><key>x</key>" << "";
    QTest::newRow("not a plist") << QByteArray("{\"CFBundleShortVersionString\":\"1.2\"}") << "";
    QTest::newRow("empty file") << QByteArray() << "";
    // Entities are decoded by the lookup, so the caller receives a plain ampersand.
    QTest::newRow("entities") << head + "<key>CFBundleShortVersionString</key><string>1&amp;2</string>" + tail << "1&2";
}

void TestAppConfig::plistVersion()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    const auto value = Bundle::plistString(xml, QStringLiteral("CFBundleShortVersionString"));
    if (expected.isEmpty())
        QVERIFY(!value.has_value());
    else
        QCOMPARE(value.value_or(QString()), expected);
}

void TestAppConfig::versionWithoutBundle()
{
    // The test executable lies in no bundle, so there is no Info.plist above it.
    QVERIFY(!QFile::exists(Bundle::infoPlistPath()));
    // Without an Info.plist the version falls back to this fixed text instead of being empty.
    QCOMPARE(AppConfig::currentVersion(), QStringLiteral("1.0.0"));
}

void TestAppConfig::cacheRootRepeated()
{
    IsolatedHome home;
    const QString first = AppConfig::cacheRoot();
    // The second call finds the folder already there and must treat that as success.
    const QString second = AppConfig::cacheRoot();
    QCOMPARE(first, second);
    QCOMPARE(first, home.cacheHome() + QStringLiteral("/QuelmariDesign"));
    QVERIFY(QFileInfo(first).isDir());
    // Exactly one entry: the repeated call may not leave a second folder under another name.
    QCOMPARE(QDir(home.cacheHome()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("QuelmariDesign")});
    QVERIFY(QFileInfo(AppConfig::updatesDir()).isDir());
}

void TestAppConfig::cacheRootBlockedByFile()
{
    IsolatedHome home;
    QDir().mkpath(home.cacheHome());
    // An empty ordinary file takes the name that the cache folder needs, so the folder cannot be
    // created.
    QFile blocker(home.cacheHome() + QStringLiteral("/QuelmariDesign"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The path comes back unchanged even though it names a file, so a caller cannot conclude from
    // the returned path that a folder exists.
    QCOMPARE(AppConfig::cacheRoot(), blocker.fileName());
    QCOMPARE(AppConfig::updatesDir(), blocker.fileName() + QStringLiteral("/updates"));
    // The file in the way must neither be deleted nor replaced.
    QVERIFY(QFileInfo(blocker.fileName()).isFile());
}

void TestAppConfig::cacheRootUnwritableParent()
{
    IsolatedHome home;
    QVERIFY(QDir().mkpath(home.cacheHome()));
    // Gives back the function that lifts the restriction, or an empty one if entries cannot be
    // refused here, as when the user is root and folder modes do not bind.
    const std::function<void()> undo = refuseNewEntries(home.cacheHome());
    if (!undo)
        QSKIP("neither the folder's mode nor the immutable flag can hold this folder here");
    // A failing QCOMPARE returns early, so the undo must hang on scope exit. Declared after home,
    // the guard runs before home is destroyed, which leaves the temporary folder removable again.
    const auto guard = qScopeGuard(undo);
    QCOMPARE(AppConfig::updatesDir(), home.cacheHome() + QStringLiteral("/QuelmariDesign/updates"));
    // This calls cacheRoot() once more, still under the restriction, and that attempt must not
    // create the folder either.
    QVERIFY(!QFileInfo::exists(AppConfig::cacheRoot()));
}

void TestAppConfig::pendingCleanupFileBesideUpdates()
{
    IsolatedHome home;
    const QFileInfo record(AppConfig::pendingCleanupFile());
    QCOMPARE(record.fileName(), QStringLiteral("pending_cleanup.json"));
    QCOMPARE(record.absolutePath(), AppConfig::cacheRoot());
    // The record is a sibling of the updates folder and not inside it, so emptying that folder
    // would leave the record in place.
    QCOMPARE(QFileInfo(AppConfig::updatesDir()).absolutePath(), AppConfig::cacheRoot());
    QVERIFY(!record.exists()); // nothing is created for it
}

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_appconfig.moc"
