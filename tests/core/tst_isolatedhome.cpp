/*
 * Creates an IsolatedHome, asks Qt for the standard locations and checks that they fall under the
 * temporary folder, then that the environment is put back. HOME and CFFIXED_USER_HOME belong to
 * the whole process, so the redirection lasts as long as the IsolatedHome object lives and paths
 * must be asked for within that span.
 */
#include "IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

// Lets the enum be a column of the test table, whose cells are stored by meta-type.
Q_DECLARE_METATYPE(QStandardPaths::StandardLocation)

// Every test that scans Downloads or moves files to the Trash relies on IsolatedHome: a location
// that escapes it (on macOS Foundation may ignore HOME) would let a test touch the developer's
// own images, so each location the application uses must lie inside the temporary home.
class TestIsolatedHome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt builds the application-specific cache, config and data paths from these names, so they
    // are set before any location is asked for.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quelmari"));
        QCoreApplication::setApplicationName(QStringLiteral("QuelmariDesign"));
    }
    void locationsInsideTemporaryHome_data();
    void locationsInsideTemporaryHome();
    void helpersInsideTemporaryHome();
    void homeRestored();
};

void TestIsolatedHome::locationsInsideTemporaryHome_data()
{
    QTest::addColumn<QStandardPaths::StandardLocation>("location");
    QTest::newRow("home") << QStandardPaths::HomeLocation;
    QTest::newRow("generic cache") << QStandardPaths::GenericCacheLocation;
    QTest::newRow("cache") << QStandardPaths::CacheLocation;
    QTest::newRow("downloads") << QStandardPaths::DownloadLocation;
    QTest::newRow("generic config") << QStandardPaths::GenericConfigLocation;
    QTest::newRow("app config") << QStandardPaths::AppConfigLocation;
    QTest::newRow("generic data") << QStandardPaths::GenericDataLocation;
    QTest::newRow("app data") << QStandardPaths::AppDataLocation;
}

void TestIsolatedHome::locationsInsideTemporaryHome()
{
    QFETCH(QStandardPaths::StandardLocation, location);
    IsolatedHome home;
    const QString path = QStandardPaths::writableLocation(location);
    QVERIFY2(!path.isEmpty(), "no such location");
    // The added slash stops a sibling from passing: with home /tmp/a, the path /tmp/ab does not
    // start with "/tmp/a/". The home row equals the folder itself and needs the second test.
    // cleanPath first resolves any ".." that could lead back out.
    QVERIFY2(QDir::cleanPath(path).startsWith(home.path() + u'/') || QDir::cleanPath(path) == home.path(),
             qPrintable(path + QStringLiteral(" is outside ") + home.path()));
}

void TestIsolatedHome::helpersInsideTemporaryHome()
{
    IsolatedHome home;
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), home.downloads());
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), home.cacheHome());
    QVERIFY(home.trashFiles().startsWith(home.path() + u'/'));
    QVERIFY(home.settingsFile().startsWith(home.path() + u'/'));
    // Core Foundation takes the home folder from this variable, so setting HOME alone would not be
    // enough on macOS.
    QCOMPARE(qgetenv("CFFIXED_USER_HOME"), home.path().toUtf8());
}

void TestIsolatedHome::homeRestored()
{
    const QByteArray before = qgetenv("HOME");
    const QByteArray fixedBefore = qgetenv("CFFIXED_USER_HOME");
    // qgetenv gives an empty result both for an unset and for an empty variable, so whether it was
    // set is remembered separately.
    const bool fixedWasSet = qEnvironmentVariableIsSet("CFFIXED_USER_HOME");
    {
        IsolatedHome home;
        // Proves that the value was really changed; otherwise the comparisons after the block
        // would pass without any restoring.
        QCOMPARE(qgetenv("HOME"), home.path().toUtf8());
    }
    QCOMPARE(qgetenv("HOME"), before);
    QCOMPARE(qEnvironmentVariableIsSet("CFFIXED_USER_HOME"), fixedWasSet);
    QCOMPARE(qgetenv("CFFIXED_USER_HOME"), fixedBefore);
}

QTEST_GUILESS_MAIN(TestIsolatedHome)
#include "tst_isolatedhome.moc"
