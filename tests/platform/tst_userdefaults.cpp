#include "platform/UserDefaults.h"
#include "platform/macos/MacNative.h"

#include "TestPlatform.h"

#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Off macOS the user's choices stay in the QSettings file exactly as before, under the exact
// keys. On macOS the standard store is NSUserDefaults, and the file it is handed stays empty;
// there the throwaway suite is the test executable's own domain (it has no bundle identifier,
// so the domain is named after it), emptied of the test's keys before and after.
class TestUserDefaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAndValuesReachTheStandardStore();
};

namespace {

const QStringList keys{QStringLiteral("quelmari.skippedVersion"), QStringLiteral("quelmari.autoCleanInstaller"),
                       QStringLiteral("quelmari.dismissedDownloadDmgs"), QStringLiteral("quelmari.lastExportFolder"),
                       QStringLiteral("quelmari.rolloutDraw"),
                       QStringLiteral("quelmari.removed")};

// Only macOS links MacNative; elsewhere the calls sit in discarded branches.
void clearMacDefaults()
{
    if constexpr (TestPlatform::isMacOS)
        for (const QString &key : keys)
            MacNative::removeDefaultsValue(key.toStdString());
}

} // namespace

void TestUserDefaults::keysAndValuesReachTheStandardStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("QuelmariDesign.conf"));
    clearMacDefaults();
    const auto cleanup = qScopeGuard(clearMacDefaults);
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
    if constexpr (TestPlatform::isMacOS) {
        QCOMPARE(reread.allKeys(), QStringList());
        // A second standard store reads them back; Foundation holds each in its own kind.
        QSettings other(dir.filePath(QStringLiteral("other.conf")), QSettings::IniFormat);
        const UserDefaults again = UserDefaults::standard(other);
        QCOMPARE(again.value(QStringLiteral("quelmari.lastExportFolder")).toString(), QStringLiteral("/home/a/设计稿"));
        QCOMPARE(again.value(QStringLiteral("quelmari.skippedVersion")).toString(), QStringLiteral("1.1.0"));
        QCOMPARE(again.value(QStringLiteral("quelmari.rolloutDraw")).toString(), QStringLiteral("0.62500000000000000"));
        QCOMPARE(again.value(QStringLiteral("quelmari.autoCleanInstaller")).toBool(), true);
        QCOMPARE(again.value(QStringLiteral("quelmari.dismissedDownloadDmgs")).toStringList(),
                 QStringList{QStringLiteral("Quelmari-Design-1.0.0.dmg")});
        QVERIFY(!again.contains(QStringLiteral("quelmari.removed")));
        using Kind = MacNative::DefaultsValue::Kind;
        QVERIFY(MacNative::defaultsValue("quelmari.skippedVersion").kind == Kind::String);
        QVERIFY(MacNative::defaultsValue("quelmari.autoCleanInstaller").kind == Kind::Number);
        QVERIFY(MacNative::defaultsValue("quelmari.dismissedDownloadDmgs").kind == Kind::StringList);
        QVERIFY(MacNative::defaultsValue("quelmari.removed").kind == Kind::Absent);
        QCOMPARE(other.allKeys(), QStringList());
        // A QSettings passed where defaults go is that file, on macOS too.
        reread.setValue(QStringLiteral("quelmari.skippedVersion"), QStringLiteral("1.2.0"));
        const UserDefaults passed(reread);
        QCOMPARE(passed.value(QStringLiteral("quelmari.skippedVersion")).toString(), QStringLiteral("1.2.0"));
    } else {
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
}

QTEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
