/*
 * Checks where the last export folder is kept and how it is carried over from a settings file.
 * UserDefaults runs here on a memory store or on a QSettings file, and the tests read results back
 * under one key. The data-driven test fills either side, adopts twice and compares both sides
 * after each pass. The settings file lies in a temporary folder, so the user's own settings stay
 * untouched.
 */
#include "platform/UserDefaults.h"
#include "workbench/ExportFolder.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A store apart from the settings file, as the standard user defaults are on macOS.
class MemoryStore : public UserDefaultsStore
{
public:
    QVariantMap values;
    QVariant value(const QString &key, const QVariant &defaultValue) const override { return values.value(key, defaultValue); }
    void setValue(const QString &key, const QVariant &value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }
    bool contains(const QString &key) const override { return values.contains(key); }
    void sync() override {}
};

const QString key = QString::fromLatin1(ExportFolder::settingsKey);

} // namespace

// The last export folder is one of the user's choices: kept where the others are, and taken
// over once from the settings file where an earlier version left it.
class TestExportFolder : public QObject
{
    Q_OBJECT
private slots:
    void rememberedWithTheChoices();
    void adoptFromSettingsFile_data();
    void adoptFromSettingsFile();
};

void TestExportFolder::rememberedWithTheChoices()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("设计稿"));
    QVERIFY(QDir().mkpath(folder));
    // Handed to neither ExportFolder call below: it is there to show that remembering leaves no
    // copy in a settings file.
    QSettings file(dir.filePath(QStringLiteral("QuelmariDesign.conf")), QSettings::IniFormat);
    auto store = std::make_shared<MemoryStore>();
    UserDefaults choices(store);

    ExportFolder::remember(choices, folder + QStringLiteral("/a.json"));
    // Comparing the whole map shows that one entry was written and no other. The key is spelled
    // out, so renaming settingsKey, which would orphan folders already saved, fails here. The
    // value is the folder without "/a.json".
    QCOMPARE(store->values, (QVariantMap{{QStringLiteral("quelmari.lastExportFolder"), folder}}));
    QVERIFY(!file.contains(key));
    QCOMPARE(ExportFolder::initial(choices), folder);
}

void TestExportFolder::adoptFromSettingsFile_data()
{
    QTest::addColumn<bool>("sameStore");    // the settings file is the choices' store (Linux)
    QTest::addColumn<QString>("inFile");    // "" for none
    QTest::addColumn<QString>("inChoices"); // "" for none
    QTest::addColumn<QString>("choicesAfter");
    QTest::addColumn<QString>("fileAfter");

    QTest::newRow("moves once from the file") << false << "/Users/a/导出" << "" << "/Users/a/导出" << "";
    QTest::newRow("the choices' own wins") << false << "/Users/a/old" << "/Users/a/new" << "/Users/a/new" << "/Users/a/old";
    QTest::newRow("nothing anywhere") << false << "" << "" << "" << "";
    // Both sides read the same entry here, so removing it from the file after a copy would lose
    // the folder altogether.
    QTest::newRow("one store: left as it is") << true << "/home/a/导出" << "" << "/home/a/导出" << "/home/a/导出";
}

void TestExportFolder::adoptFromSettingsFile()
{
    QFETCH(bool, sameStore);
    QFETCH(QString, inFile);
    QFETCH(QString, inChoices);
    QFETCH(QString, choicesAfter);
    QFETCH(QString, fileAfter);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings file(dir.filePath(QStringLiteral("QuelmariDesign.conf")), QSettings::IniFormat);
    // An empty column leaves the key absent instead of storing an empty string. An absent key also
    // reads back as "", which is what the After columns expect.
    if (!inFile.isEmpty())
        file.setValue(key, inFile);
    auto store = std::make_shared<MemoryStore>();
    UserDefaults choices = sameStore ? UserDefaults(file) : UserDefaults(store);
    if (!inChoices.isEmpty())
        choices.setValue(key, inChoices);

    ExportFolder::adoptFromSettingsFile(file, choices);
    QCOMPARE(choices.value(key).toString(), choicesAfter);
    QCOMPARE(file.value(key).toString(), fileAfter);
    // A second launch changes nothing.
    ExportFolder::adoptFromSettingsFile(file, choices);
    QCOMPARE(choices.value(key).toString(), choicesAfter);
    QCOMPARE(file.value(key).toString(), fileAfter);
}

QTEST_GUILESS_MAIN(TestExportFolder)
#include "tst_exportfolder.moc"
