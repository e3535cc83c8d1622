/*
 * Drives MessageBoxAlertPresenter through real modal message boxes and checks the response code,
 * checkbox state and texts that result. run() comes back only after the box is answered, so a test
 * that shows one first arms whenBoxShows, whose timer then fires inside the box's own event loop.
 * The callback copies what it sees into locals of the test and clicks a button, and the
 * comparisons follow once run() has returned. The limit on the informative text is checked both
 * directly and through a box with huge notes.
 */
#include "core/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Runs `answer` on the message box once it is up, from inside its event loop.
void whenBoxShows(std::function<void(QMessageBox *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    // The timer is also the connection's context, so deleting it releases the stored callback.
    // Until a message box is the active modal widget, the cast gives null and the timer tries
    // again 10 ms later.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Stopped before answering, so events processed by the answer cannot trigger it twice.
            // deleteLater is needed because this code runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start();
}


// Searching by title keeps the tests independent of the order in which the box lists its buttons.
// The result is null if no text matches exactly, so callers pass a title taken from the request.
QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace

class TestAlertPresenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void responses_data();
    void responses();
    void texts();
    void escapeNeverPicksTheThirdButton();
    void longTextIsCut_data();
    void longTextIsCut();
    void hugeReleaseNotesShowPromptly();
};

void TestAlertPresenter::responses_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("click");
    QTest::addColumn<bool>("withCheckbox");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("expected");

    const QStringList one{QStringLiteral("好的")};
    const QStringList two{QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")};
    const QStringList three{QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};
    // The expected code is 1000 plus the clicked position in the request: position 0 gives 1000
    // and position 2 gives 1002.
    QTest::newRow("one button") << one << 0 << false << false << 1000;
    QTest::newRow("first of two") << two << 0 << false << false << 1000;
    QTest::newRow("second of two, ticked") << two << 1 << true << true << 1001;
    QTest::newRow("first of two, unticked") << two << 0 << true << false << 1000;
    QTest::newRow("second of three") << three << 1 << false << false << 1001;
    QTest::newRow("third of three") << three << 2 << false << false << 1002;
}

void TestAlertPresenter::responses()
{
    QFETCH(QStringList, buttons);
    QFETCH(int, click);
    QFETCH(bool, withCheckbox);
    QFETCH(bool, tick);
    QFETCH(int, expected);

    AlertRequest request;
    request.messageText = QStringLiteral("m");
    request.buttons = buttons;
    if (withCheckbox)
        request.checkboxTitle = QStringLiteral("以后更新完成后自动清理安装包");

    QStringList seen;
    // Starts as true so that rows without a checkbox pass the check at the end.
    bool startedUnticked = true;
    whenBoxShows([&](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            seen.append(button->text());
        if (box->checkBox()) {
            startedUnticked = !box->checkBox()->isChecked();
            // The tick has to be set before the click, since the click ends run().
            box->checkBox()->setChecked(tick);
        }
        buttonTitled(box, buttons[click])->click();
    });
    MessageBoxAlertPresenter presenter;
    const AlertResponse response = presenter.run(request);
    QCOMPARE(response.response, expected);
    // Without a checkbox the response must report false, whatever the tick column says.
    QCOMPARE(response.checkboxChecked, withCheckbox && tick);
    QVERIFY(startedUnticked);
    // Compared as sets because the box may order its buttons differently from the request.
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()), QSet<QString>(buttons.begin(), buttons.end()));
}

void TestAlertPresenter::texts()
{
    AlertRequest request = AlertRequest::notice(QStringLiteral("检查更新失败"), QStringLiteral("暂未获取到有效的版本清单，请稍后重试。"));
    // The "none" marker tells a box without a checkbox from one whose checkbox has an empty title.
    QString text, informative, defaultButton, checkbox = QStringLiteral("none");
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    whenBoxShows([&](QMessageBox *box) {
        text = box->text();
        informative = box->informativeText();
        icon = box->icon();
        modality = box->windowModality();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (box->checkBox())
            checkbox = box->checkBox()->text();
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QCOMPARE(text, request.messageText);
    QCOMPARE(informative, request.informativeText);
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(defaultButton, QStringLiteral("好的"));
    QCOMPARE(checkbox, QStringLiteral("none"));

    // Only the style changes on the second run, so a different icon can come from nothing else.
    request.style = AlertStyle::Warning;
    whenBoxShows([&](QMessageBox *box) {
        icon = box->icon();
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QCOMPARE(icon, QMessageBox::Warning);
}

void TestAlertPresenter::escapeNeverPicksTheThirdButton()
{
    AlertRequest request;
    request.messageText = QStringLiteral("发现新版本 Quelmari Design v2.0");
    request.buttons = {QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};
    QString defaultButton;
    whenBoxShows([&](QMessageBox *box) {
        defaultButton = box->defaultButton()->text();
        // Escape dismisses the box without a choice. It must count as the second button, "next
        // time", because the third one would skip this version.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, AlertSecondButtonReturn);
    QCOMPARE(defaultButton, QStringLiteral("立即更新"));
}

void TestAlertPresenter::longTextIsCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Holds 61 lines despite its name; the rows take either the first 60 or all of them.
    QStringList sixty;
    for (int i = 1; i <= 61; ++i)
        sixty << QStringLiteral("• 第 %1 条").arg(i);
    QTest::newRow("short text whole") << QStringLiteral("一\n二") << QStringLiteral("一\n二");
    QTest::newRow("sixty lines whole") << sixty.mid(0, 60).join(u'\n') << sixty.mid(0, 60).join(u'\n');
    // The limit is inclusive: 60 lines pass whole, while the 61st is replaced by a line break and
    // an ellipsis.
    QTest::newRow("61 lines cut after 60") << sixty.join(u'\n') << sixty.mid(0, 60).join(u'\n') + QStringLiteral("\n…");
    // A second limit covers text without line breaks: of 7000 characters 6000 stay, and the added
    // break and ellipsis make 6002.
    QTest::newRow("one long line cut") << QString(7000, u'x') << QString(6000, u'x') + QStringLiteral("\n…");
}

void TestAlertPresenter::longTextIsCut()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(displayedInformativeText(text), expected);
}

void TestAlertPresenter::hugeReleaseNotesShowPromptly()
{
    // 50 MB of notes: the box must come up and answer, not lay out every line first.
    QString notes = QStringLiteral("当前版本：v1.0.0 → 最新版本：v2.0（约 50 MB）\n\n更新内容：");
    const QString line = QStringLiteral("\n• ") + QString(60, u'更');
    // Each line has 3 + 60 = 63 characters, so about 18.9 million are reserved at once instead of
    // regrowing the string in the loop.
    notes.reserve(notes.size() + 300'000 * line.size());
    for (int i = 0; i < 300'000; ++i)
        notes += line;
    AlertRequest request = AlertRequest::notice(QStringLiteral("发现新版本 Quelmari Design v2.0"), notes);
    qsizetype shownLength = -1;
    whenBoxShows([&](QMessageBox *box) {
        shownLength = box->informativeText().size();
        box->buttons().first()->click();
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, AlertFirstButtonReturn);
    // The upper bound is 6000 kept characters plus the break and the ellipsis. Under the 60-line
    // limit these notes keep three heading lines and 57 bullets, roughly 3,600 characters.
    QVERIFY(shownLength > 0 && shownLength <= 6002);
}

QTEST_MAIN(TestAlertPresenter)
#include "tst_alertpresenter.moc"
