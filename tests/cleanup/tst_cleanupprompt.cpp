#include "cleanup/CleanupPrompt.h"

#include <QTest>

class TestCleanupPrompt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void informativeText_data();
    void informativeText();
    void request();
};

void TestCleanupPrompt::informativeText_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");

    const QString detail = QStringLiteral("检测到以下安装包，是否全部移入废纸篓？");
    QTest::newRow("one image") << QStringList{"Quelmari-Design-2.0.DMG"}
                               << detail + QStringLiteral("\n\n• Quelmari-Design-2.0.DMG\n可释放约 12 KB。");
    // Five lines for two images: detail, empty line, two bullets, size line.
    QTest::newRow("two images") << QStringList{"a.dmg", "b.dmg"}
                                << detail + QStringLiteral("\n\n• a.dmg\n• b.dmg\n可释放约 12 KB。");
    QTest::newRow("the same name twice") << QStringList{"x.dmg", "x.dmg"}
                                         << detail + QStringLiteral("\n\n• x.dmg\n• x.dmg\n可释放约 12 KB。");
    QTest::newRow("names shown as they are")
        << QStringList{QStringLiteral("quelmari-design 版本 %1 <b>.dmg")}
        << detail + QStringLiteral("\n\n• quelmari-design 版本 %1 <b>.dmg\n可释放约 12 KB。");
}

void TestCleanupPrompt::informativeText()
{
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    const QString text = CleanupPrompt::informativeText(QStringLiteral("检测到以下安装包，是否全部移入废纸篓？"), names,
                                                        QStringLiteral("12 KB"));
    QCOMPARE(text, expected);
    QCOMPARE(text.split(QLatin1Char('\n')).size(), names.size() + 3);
}

void TestCleanupPrompt::request()
{
    const AlertRequest update = CleanupPrompt::request(QStringLiteral("已更新至 Quelmari Design v2.1"), QStringLiteral("d"),
                                                       {QStringLiteral("a.dmg")}, QStringLiteral("1 KB"), true);
    QCOMPARE(update.messageText, QStringLiteral("已更新至 Quelmari Design v2.1"));
    QCOMPARE(update.informativeText, QStringLiteral("d\n\n• a.dmg\n可释放约 1 KB。"));
    QCOMPARE(update.buttons, (QStringList{QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")}));
    QCOMPARE(update.checkboxTitle, std::optional<QString>(QStringLiteral("以后更新完成后自动清理安装包")));
    QCOMPARE(update.style, AlertStyle::Informational);
    QVERIFY(update.activateApplication);

    const AlertRequest downloads = CleanupPrompt::request(QStringLiteral("t"), QStringLiteral("d"),
                                                          {QStringLiteral("a.dmg")}, QStringLiteral("1 KB"), false);
    QCOMPARE(downloads.buttons, update.buttons);
    QVERIFY(!downloads.checkboxTitle.has_value());
}

QTEST_GUILESS_MAIN(TestCleanupPrompt)
#include "tst_cleanupprompt.moc"
