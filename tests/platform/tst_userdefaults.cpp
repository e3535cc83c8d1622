#include "platform/UserDefaults.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Off macOS the user's choices stay in the QSettings file exactly as before, under the exact
// keys; the macOS application's standard user defaults are its own translation.
class TestUserDefaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAndValuesReachTheSettingsFile();
};

void TestUserDefaults::keysAndValuesReachTheSettingsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("QuelmariDesign.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        UserDefaults defaults = UserDefaults::standard(settings);
        QVERIFY(!defaults.contains(QStringLiteral("quelmari.skippedVersion")));
        QCOMPARE(defaults.value(QStringLiteral("quelmari.autoCleanInstaller"), false), QVariant(false));
        defaults.setValue(QStringLiteral("quelmari.skippedVersion"), QStringLiteral("1.1.0"));
        defaults.setValue(QStringLiteral("quelmari.autoCleanInstaller"), true);
        defaults.setValue(QStringLiteral("quelmari.dismissedDownloadDmgs"),
                          QVariantList{QStringLiteral("Quelmari-Design-1.0.0.dmg")});
        defaults.setValue(QStringLiteral("quelmari.lastExportFolder"), QStringLiteral("/home/a/设计稿"));
        defaults.setValue(QStringLiteral("quelmari.rolloutDraw"), QStringLiteral("0.62500000000000000"));
        defaults.setValue(QStringLiteral("quelmari.removed"), 1);
        defaults.remove(QStringLiteral("quelmari.removed"));
        defaults.sync();
    }
    QSettings reread(file, QSettings::IniFormat);
    QCOMPARE(reread.allKeys().size(), 5);
    QCOMPARE(reread.value(QStringLiteral("quelmari.rolloutDraw")), QVariant(QStringLiteral("0.62500000000000000")));
    QCOMPARE(reread.value(QStringLiteral("quelmari.lastExportFolder")).toString(), QStringLiteral("/home/a/设计稿"));
    QCOMPARE(reread.value(QStringLiteral("quelmari.skippedVersion")).toString(), QStringLiteral("1.1.0"));
    QCOMPARE(reread.value(QStringLiteral("quelmari.autoCleanInstaller")).toBool(), true);
    QCOMPARE(reread.value(QStringLiteral("quelmari.dismissedDownloadDmgs")).toStringList(),
             QStringList{QStringLiteral("Quelmari-Design-1.0.0.dmg")});
    // A QSettings passed where defaults go is the same store.
    const UserDefaults passed(reread);
    QCOMPARE(passed.value(QStringLiteral("quelmari.skippedVersion")).toString(), QStringLiteral("1.1.0"));
}

QTEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
