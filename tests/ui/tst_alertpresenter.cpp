#include "ui/MessageBoxAlertPresenter.h"

#include "cleanup/CleanupPrompt.h"
#include "ui/UpdateTexts.h"
#include "update/ReleaseManifest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {

// Runs `answer` on the message box once it is up, from inside its event loop.
void whenBoxShows(std::function<void(QMessageBox *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start();
}


QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

QString withoutJoiners(QString text)
{
    return text.remove(QChar(0x2060));
}

// The informative text as the box holds it: in its label, or in the scrolling area of a long one.
QString shownInformative(QMessageBox *box)
{
    if (auto *area = box->findChild<QPlainTextEdit *>(QStringLiteral("informativeText")))
        return area->toPlainText();
    return box->informativeText();
}

// Lays `text` out in `font` at `width`, as a word-wrapping label does.
void layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();
}

// Where `word` stands in `shown` (a text with word joiners), as positions in `shown`.
std::pair<qsizetype, qsizetype> spanOf(const QString &shown, const QString &word)
{
    for (qsizetype start = 0; start < shown.size(); ++start) {
        qsizetype end = start;
        QString seen;
        while (end < shown.size() && seen.size() < word.size()) {
            if (shown[end] != QChar(0x2060))
                seen += shown[end];
            ++end;
        }
        if (seen == word && shown[start] != QChar(0x2060))
            return {start, end};
    }
    return {-1, -1};
}

// A style that lays dialog buttons out as one platform does, so every layout can be seen here.
class ButtonLayoutStyle final : public QProxyStyle
{
public:
    explicit ButtonLayoutStyle(QDialogButtonBox::ButtonLayout layout)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_layout(layout) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonLayout)
            return m_layout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    const QDialogButtonBox::ButtonLayout m_layout;
};

const QStringList offerButtons{QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};

} // namespace

class TestAlertPresenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void responses_data();
    void responses();
    void texts();
    void escapeNeverPicksTheThirdButton();
    void longTextIsWhole_data();
    void longTextIsWhole();
    void hugeReleaseNotesShowPromptly();
    void textsArePlain_data();
    void textsArePlain();
    void requiredButton_data();
    void requiredButton();
    void buttonRoles_data();
    void buttonRoles();
    void buttonOrder_data();
    void buttonOrder();
    void addressesStayWhole_data();
    void addressesStayWhole();
    void widthFitsTheText();
    void alertsTakeTurns_data();
    void alertsTakeTurns();
    void wordsStayWhole_data();
    void wordsStayWhole();
    void applicationIcon_data();
    void applicationIcon();
    void nativeAlert_data();
    void nativeAlert();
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
    bool startedUnticked = true;
    whenBoxShows([&](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            seen.append(button->text());
        if (box->checkBox()) {
            startedUnticked = !box->checkBox()->isChecked();
            box->checkBox()->setChecked(tick);
        }
        buttonTitled(box, buttons[click])->click();
    });
    MessageBoxAlertPresenter presenter;
    const AlertResponse response = presenter.run(request);
    QCOMPARE(response.response, expected);
    QCOMPARE(response.checkboxChecked, withCheckbox && tick);
    QVERIFY(startedUnticked);
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()), QSet<QString>(buttons.begin(), buttons.end()));
}

void TestAlertPresenter::texts()
{
    AlertRequest request = AlertRequest::notice(QStringLiteral("检查更新失败"), QStringLiteral("暂未获取到有效的版本清单，请稍后重试。"));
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
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, AlertSecondButtonReturn);
    QCOMPARE(defaultButton, QStringLiteral("立即更新"));
}

void TestAlertPresenter::longTextIsWhole_data()
{
    QTest::addColumn<QString>("text");

    QStringList sixty;
    for (int i = 1; i <= 61; ++i)
        sixty << QStringLiteral("• 第 %1 条").arg(i);
    QTest::newRow("short text") << QStringLiteral("一\n二");
    QTest::newRow("sixty lines") << sixty.mid(0, 60).join(u'\n');
    QTest::newRow("61 lines") << sixty.join(u'\n');
    QTest::newRow("one long line") << QString(7000, u'x');

    ReleaseManifest manifest;
    manifest.version = QStringLiteral("2.0.0");
    for (int i = 1; i <= 300; ++i)
        manifest.notes << QStringLiteral("第 %1 项：画布导出支持更多格式，图层面板可按名称筛选。").arg(i);
    manifest.macos = ReleaseArtifact{QStringLiteral("https://design.quelmari.example/Quelmari-Design-2.0.0.dmg"),
                                     QStringLiteral("Quelmari-Design-2.0.0.dmg"), 52'000'000, QString(), std::nullopt};
    QTest::newRow("300 release notes") << UpdateTexts::offerText(QStringLiteral("1.0.0"), manifest);

    QStringList images;
    for (int i = 1; i <= 200; ++i)
        images << QStringLiteral("Quelmari-Design-1.%1.0.dmg").arg(i);
    QTest::newRow("200 images") << CleanupPrompt::informativeText(QStringLiteral("检测到以下安装包，是否全部移入废纸篓？"),
                                                                  images, QStringLiteral("10.4 GB"));
}

// Every character reaches the person: the whole text, unchanged, scrolled to its end if it must,
// in an alert that stays within the screen.
void TestAlertPresenter::longTextIsWhole()
{
    QFETCH(QString, text);
    AlertRequest request;
    request.messageText = QStringLiteral("清理 Quelmari Design 安装包");
    request.informativeText = text;
    request.buttons = {QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")};
    QString shown;
    QRect frame, available;
    bool lastLineSeen = true;
    bool laidOut = false;
    whenBoxShows([&](QMessageBox *box) {
        shown = withoutJoiners(shownInformative(box));
        frame = box->frameGeometry();
        available = box->screen()->availableGeometry();
        // Whatever holds the text and every button lie inside the box, one above the other.
        QWidget *holder = box->findChild<QPlainTextEdit *>(QStringLiteral("informativeText"));
        if (!holder)
            holder = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        laidOut = holder && holder->isVisible() && box->rect().contains(holder->geometry());
        for (QAbstractButton *button : box->buttons())
            laidOut = laidOut && button->isVisible() && box->rect().contains(button->mapTo(box, button->rect().bottomRight()))
                && button->mapTo(box, QPoint(0, 0)).y() >= holder->geometry().bottom();
        if (auto *area = qobject_cast<QPlainTextEdit *>(holder)) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            const QTextCursor bottom = area->cursorForPosition(QPoint(4, area->viewport()->height() - 4));
            lastLineSeen = bottom.blockNumber() == area->document()->blockCount() - 1;
        }
        box->buttons().first()->click();
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, AlertFirstButtonReturn);
    QCOMPARE(shown, text);
    QVERIFY(laidOut);
    QVERIFY(lastLineSeen);
    QVERIFY2(frame.height() <= available.height(), qPrintable(QStringLiteral("%1 of %2").arg(frame.height()).arg(available.height())));
    QVERIFY2(frame.width() <= available.width(), qPrintable(QStringLiteral("%1 of %2").arg(frame.width()).arg(available.width())));
}

void TestAlertPresenter::hugeReleaseNotesShowPromptly()
{
    // 50 MB of notes: the box must come up and answer, not lay out every line first.
    QString notes = QStringLiteral("当前版本：v1.0.0 → 最新版本：v2.0（约 50 MB）\n\n更新内容：");
    const QString line = QStringLiteral("\n• ") + QString(60, u'更');
    notes.reserve(notes.size() + 300'000 * line.size());
    for (int i = 0; i < 300'000; ++i)
        notes += line;
    AlertRequest request = AlertRequest::notice(QStringLiteral("发现新版本 Quelmari Design v2.0"), notes);
    bool whole = false;
    whenBoxShows([&](QMessageBox *box) {
        whole = shownInformative(box) == notes;
        box->buttons().first()->click();
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, AlertFirstButtonReturn);
    QVERIFY(whole);
}

void TestAlertPresenter::textsArePlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold tag") << QStringLiteral("<b>1.1.0</b>");
    QTest::newRow("entity") << QStringLiteral("版本 &lt;1.1.0&gt;");
    QTest::newRow("file link") << QStringLiteral("<a href=\"file:///etc/passwd\">更新说明</a>");
    QTest::newRow("program link") << QStringLiteral("<a href=file:///usr/bin/xterm>点此</a>");
    QTest::newRow("first line looks like HTML") << QStringLiteral("<html><body><h1>新版本</h1>\n第二行\n第三行");
    QTest::newRow("web link") << QStringLiteral("<a href=\"https://evil.example/\">https://design.quelmari.example</a>");
}

void TestAlertPresenter::textsArePlain()
{
    // A manifest's version, url, filename and notes reach both texts of an alert.
    QFETCH(QString, text);
    AlertRequest request = AlertRequest::notice(text, QStringLiteral("当前版本：v1.0.0 → 最新版本：v") + text);
    QString shownText, shownInformative;
    QStringList faults;
    whenBoxShows([&](QMessageBox *box) {
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            if (label->textFormat() != Qt::PlainText)
                faults << QStringLiteral("rich: ") + label->text();
            if (label->openExternalLinks()
                || label->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard))
                faults << QStringLiteral("links: ") + label->text();
            if (label->objectName() == u"qt_msgbox_label")
                shownText = withoutJoiners(label->text());
            else if (label->objectName() == u"qt_msgbox_informativelabel")
                shownInformative = withoutJoiners(label->text());
        }
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QCOMPARE(shownText, request.messageText);
    QCOMPARE(shownInformative, request.informativeText);
}

void TestAlertPresenter::requiredButton_data()
{
    QTest::addColumn<bool>("required");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("openAfterEscape");
    QTest::addColumn<bool>("openAfterClose");
    QTest::addColumn<int>("expected"); // after Escape or closing, or the button when both are refused

    QTest::newRow("compulsory offer") << true << QStringList{QStringLiteral("立即更新")} << true << true << 1000;
    QTest::newRow("notice") << false << QStringList{QStringLiteral("好的")} << false << false << 1000;
    QTest::newRow("two buttons") << false << QStringList{QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")}
                                 << false << false << 1001;
}

void TestAlertPresenter::requiredButton()
{
    QFETCH(bool, required);
    QFETCH(QStringList, buttons);
    QFETCH(bool, openAfterEscape);
    QFETCH(bool, openAfterClose);
    QFETCH(int, expected);

    AlertRequest request;
    request.messageText = QStringLiteral("需要更新至 Quelmari Design v2.0");
    request.style = AlertStyle::Warning;
    request.buttons = buttons;
    request.buttonRequired = required;
    bool escapeLeftOpen = false, closeLeftOpen = false;
    whenBoxShows([&](QMessageBox *box) {
        QPointer<QMessageBox> guard(box);
        QTest::keyClick(box, Qt::Key_Escape);
        QCoreApplication::processEvents();
        escapeLeftOpen = guard && guard->isVisible();
        if (escapeLeftOpen) {
            box->close();
            QCoreApplication::processEvents();
            closeLeftOpen = guard && guard->isVisible();
        }
        if (guard && guard->isVisible())
            buttonTitled(box, buttons.first())->click();
    });
    QCOMPARE(MessageBoxAlertPresenter().run(request).response, expected);
    QCOMPARE(escapeLeftOpen, openAfterEscape);
    QCOMPARE(closeLeftOpen, openAfterClose);
}

void TestAlertPresenter::buttonRoles_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QMessageBox::ButtonRole>>("roles");

    using R = QMessageBox::ButtonRole;
    // AppKit's alert (Qt 6.5 and later) sorts its buttons as Qt's Mac layout does: accept,
    // reject, action reads 立即更新, 下次再说, 跳过此版本 from the right; accept, action, action
    // would read 立即更新, 跳过此版本, 下次再说.
    QTest::newRow("mac, 3") << int(QDialogButtonBox::MacLayout) << 3
                            << QList<R>{QMessageBox::AcceptRole, QMessageBox::RejectRole, QMessageBox::ActionRole};
    QTest::newRow("mac, 2") << int(QDialogButtonBox::MacLayout) << 2
                            << QList<R>{QMessageBox::AcceptRole, QMessageBox::RejectRole};
    QTest::newRow("mac, 1") << int(QDialogButtonBox::MacLayout) << 1 << QList<R>{QMessageBox::AcceptRole};
    QTest::newRow("gnome, 3") << int(QDialogButtonBox::GnomeLayout) << 3
                              << QList<R>{QMessageBox::AcceptRole, QMessageBox::RejectRole, QMessageBox::ActionRole};
    QTest::newRow("windows, 3") << int(QDialogButtonBox::WinLayout) << 3
                                << QList<R>{QMessageBox::AcceptRole, QMessageBox::ActionRole, QMessageBox::ActionRole};
    QTest::newRow("windows, 2") << int(QDialogButtonBox::WinLayout) << 2
                                << QList<R>{QMessageBox::AcceptRole, QMessageBox::ActionRole};
    QTest::newRow("kde, 3") << int(QDialogButtonBox::KdeLayout) << 3
                            << QList<R>{QMessageBox::AcceptRole, QMessageBox::ActionRole, QMessageBox::ActionRole};
}

void TestAlertPresenter::buttonRoles()
{
    QFETCH(int, layout);
    QFETCH(int, count);
    QFETCH(QList<QMessageBox::ButtonRole>, roles);
    QCOMPARE(alertButtonRoles(count, QDialogButtonBox::ButtonLayout(layout)), roles);
}

void TestAlertPresenter::buttonOrder_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("fromTheRight");

    QTest::newRow("mac") << int(QDialogButtonBox::MacLayout) << true;
    QTest::newRow("gnome") << int(QDialogButtonBox::GnomeLayout) << true;
    QTest::newRow("windows (this machine's default)") << int(QDialogButtonBox::WinLayout) << false;
}

void TestAlertPresenter::buttonOrder()
{
    // The update offer as each layout places it: read from the default button outwards, the
    // buttons keep the order they were added in; Escape stays "not now".
    QFETCH(int, layout);
    QFETCH(bool, fromTheRight);
    const QString previousStyle = QApplication::style()->name();
    QApplication::setStyle(new ButtonLayoutStyle(QDialogButtonBox::ButtonLayout(layout)));

    AlertRequest request;
    request.messageText = QStringLiteral("发现新版本 Quelmari Design v2.0");
    request.buttons = offerButtons;
    QStringList order;
    QString defaultButton;
    whenBoxShows([&](QMessageBox *box) {
        QList<QAbstractButton *> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [box, fromTheRight](QAbstractButton *a, QAbstractButton *b) {
            const int ax = a->mapTo(box, QPoint()).x(), bx = b->mapTo(box, QPoint()).x();
            return fromTheRight ? ax > bx : ax < bx;
        });
        for (QAbstractButton *button : buttons)
            order.append(button->text());
        defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const int response = MessageBoxAlertPresenter().run(request).response;
    QApplication::setStyle(previousStyle);
    QCOMPARE(order, offerButtons);
    QCOMPARE(defaultButton, offerButtons.first());
    QCOMPARE(response, AlertSecondButtonReturn);
}

void TestAlertPresenter::addressesStayWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("website") << QStringLiteral("请前往 https://design.quelmari.example 下载最新的安装包。")
                             << QStringLiteral("https://design.quelmari.example");
    QTest::newRow("package url") << QStringLiteral("无法下载 https://design.quelmari.example/releases/Quelmari-Design-1.1.0.dmg，请稍后重试。")
                                 << QStringLiteral("https://design.quelmari.example/releases/Quelmari-Design-1.1.0.dmg");
    QTest::newRow("after a full-width bracket") << QStringLiteral("访问官网（https://design.quelmari.example/app/?a=1&b=2）")
                                                << QStringLiteral("https://design.quelmari.example/app/?a=1&b=2");
}

void TestAlertPresenter::addressesStayWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    const QString shown = unbrokenAddresses(text);
    QCOMPARE(withoutJoiners(shown), text);
    const QFont font = QApplication::font();
    const int addressWidth = QFontMetrics(font).horizontalAdvance(address);
    // At every width the address fits in, it is laid out on one line.
    for (int width = addressWidth + 2; width < addressWidth + 400; width += 7) {
        QTextLayout layout(shown, font);
        layOut(layout, width);
        const qsizetype start = text.indexOf(address); // nothing before the address is joined
        qsizetype end = start;
        while (withoutJoiners(shown.mid(start, end - start)).size() < address.size())
            ++end;
        QCOMPARE(withoutJoiners(shown.mid(start, end - start)), address);
        QVERIFY2(layout.lineForTextPosition(int(start)).lineNumber() == layout.lineForTextPosition(int(end - 1)).lineNumber(),
                 qPrintable(QStringLiteral("broken at width %1").arg(width)));
    }
}

void TestAlertPresenter::widthFitsTheText()
{
    AlertRequest request = AlertRequest::notice(
        QStringLiteral("已是最新版本"),
        QStringLiteral("下载完成后将自动校验并安装，安装包会在更新完成后移入废纸篓。详情见 https://design.quelmari.example"));
    int informativeMinimum = 0, boxWidth = 0, labelWidth = 0;
    whenBoxShows([&](QMessageBox *box) {
        auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        informativeMinimum = informative ? informative->minimumWidth() : 0;
        labelWidth = informative ? informative->width() : 0;
        boxWidth = box->width();
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QVERIFY2(informativeMinimum >= 420, qPrintable(QString::number(informativeMinimum)));
    QVERIFY2(labelWidth >= 420, qPrintable(QString::number(labelWidth)));
    QVERIFY(boxWidth > labelWidth);
}

void TestAlertPresenter::alertsTakeTurns_data()
{
    QTest::addColumn<int>("later"); // alerts asked for while the first is up
    QTest::newRow("one inside the first") << 1;
    QTest::newRow("two inside the first") << 2;
}

// Alerts asked for while one is up (as a network answer or a timer asks, from inside its modal
// loop) wait until it is answered and then come one at a time, in order; each caller gets the
// answer given to its own alert.
void TestAlertPresenter::alertsTakeTurns()
{
    QFETCH(int, later);
    MessageBoxAlertPresenter presenter;
    const auto request = [](int i) {
        AlertRequest alert;
        alert.messageText = QStringLiteral("第 %1 个提示").arg(i + 1);
        alert.buttons = {QStringLiteral("好的"), QStringLiteral("暂时保留")};
        return alert;
    };
    QStringList answered;
    int mostAtOnce = 0;
    QElapsedTimer upFor;
    QPointer<QMessageBox> current;
    QTimer person;
    person.setInterval(10);
    connect(&person, &QTimer::timeout, [&] {
        int visible = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
                ++visible;
        mostAtOnce = std::max(mostAtOnce, visible);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box != current) {
            current = box;
            upFor.start();
        }
        if (upFor.elapsed() < 400) // long enough for the later ones to be asked for meanwhile
            return;
        answered << box->text();
        // The first button on even alerts, the second on odd ones: each caller must get its own.
        box->buttons().at(answered.size() % 2 == 1 ? 0 : 1)->click();
        current = nullptr;
    });
    person.start();

    QList<int> responses(later + 1, 0);
    for (int i = 1; i <= later; ++i)
        QTimer::singleShot(100 + 50 * i, [&, i] { responses[i] = presenter.run(request(i)).response; });
    responses[0] = presenter.run(request(0)).response;
    QTRY_VERIFY(!responses.contains(0));
    person.stop();

    QStringList expected;
    for (int i = 0; i <= later; ++i) {
        expected << request(i).messageText;
        QCOMPARE(responses[i], i % 2 == 0 ? AlertFirstButtonReturn : AlertSecondButtonReturn);
    }
    QCOMPARE(answered, expected);
    QCOMPARE(mostAtOnce, 1);
}

void TestAlertPresenter::wordsStayWhole_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("word");
    const QString downloads = QStringLiteral("Quelmari Design 已正常运行，是否将「下载」文件夹中的旧安装包移入废纸篓？");
    const QStringList one{QStringLiteral("Quelmari-Design-2.0.dmg")};
    QTest::newRow("Downloads prompt, 废纸篓") << downloads << one << QStringLiteral("废纸篓");
    QTest::newRow("Downloads prompt, 安装包") << downloads << one << QStringLiteral("安装包");
    QTest::newRow("update prompt, 废纸篓")
        << QStringLiteral("更新已顺利完成，是否将下载的安装包移入废纸篓以释放磁盘空间？") << one << QStringLiteral("废纸篓");
    QTest::newRow("manual prompt, 废纸篓") << QStringLiteral("检测到以下安装包，是否全部移入废纸篓？")
                                         << QStringList{one.first(), QStringLiteral("quelmari-design-1.9.dmg")} << QStringLiteral("废纸篓");
}

// The cleanup prompt laid out as the alert lays it out, in the label's font at the label's width,
// and at every width such an alert may take: the word stands on one line.
void TestAlertPresenter::wordsStayWhole()
{
    QFETCH(QString, detail);
    QFETCH(QStringList, images);
    QFETCH(QString, word);
    const AlertRequest request = CleanupPrompt::request(QStringLiteral("检测到已下载的安装包"), detail, images,
                                                        QStringLiteral("2 KB"), false);
    QString shown;
    QFont font;
    int width = 0;
    whenBoxShows([&](QMessageBox *box) {
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            shown = label->text();
            font = label->font();
            width = label->contentsRect().width() - 2 * label->margin() - label->indent();
        }
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QCOMPARE(withoutJoiners(shown), request.informativeText);
    QVERIFY(width > 0);
    const auto [start, end] = spanOf(shown, word);
    QVERIFY(start >= 0);
    QList<int> widths{width};
    for (int w = 380; w <= 600; ++w)
        widths.append(w);
    for (const int w : widths) {
        QTextLayout layout(shown, font);
        layOut(layout, w);
        QVERIFY2(layout.lineForTextPosition(int(start)).lineNumber() == layout.lineForTextPosition(int(end - 1)).lineNumber(),
                 qPrintable(QStringLiteral("%1 broken at width %2 (the alert's: %3)").arg(word).arg(w).arg(width)));
    }
}

void TestAlertPresenter::applicationIcon_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("withIcon");
    QTest::addColumn<int>("standardIcon"); // when the application has no icon

    QTest::newRow("informational") << int(AlertStyle::Informational) << true << int(QMessageBox::NoIcon);
    QTest::newRow("warning") << int(AlertStyle::Warning) << true << int(QMessageBox::NoIcon);
    QTest::newRow("platform default (about box)") << int(AlertStyle::PlatformDefault) << true << int(QMessageBox::NoIcon);
    QTest::newRow("informational, no icon") << int(AlertStyle::Informational) << false << int(QMessageBox::Information);
    QTest::newRow("warning, no icon") << int(AlertStyle::Warning) << false << int(QMessageBox::Warning);
}

void TestAlertPresenter::applicationIcon()
{
    QFETCH(int, style);
    QFETCH(bool, withIcon);
    QFETCH(int, standardIcon);
    QPixmap art(64, 64);
    art.fill(QColor(0x12, 0x9a, 0x6f));
    QApplication::setWindowIcon(withIcon ? QIcon(art) : QIcon());

    AlertRequest request = AlertRequest::notice(QStringLiteral("已清空本地资源缓存"), QString());
    request.style = AlertStyle(style);
    QMessageBox::Icon icon = QMessageBox::Critical;
    QColor centre;
    whenBoxShows([&](QMessageBox *box) {
        icon = box->icon();
        const QImage image = box->iconPixmap().toImage();
        if (!image.isNull())
            centre = image.pixelColor(image.width() / 2, image.height() / 2);
        box->buttons().first()->click();
    });
    MessageBoxAlertPresenter().run(request);
    QApplication::setWindowIcon(QIcon());
    QCOMPARE(int(icon), standardIcon);
    if (withIcon)
        QCOMPARE(centre, QColor(0x12, 0x9a, 0x6f));
}

void TestAlertPresenter::nativeAlert_data()
{
    QTest::addColumn<int>("macOS");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("native");

    QTest::newRow("macOS 13") << 13 << false << true;
    QTest::newRow("macOS 15") << 15 << false << true;
    QTest::newRow("macOS 26") << 26 << false << false;
    QTest::newRow("macOS 26 seen by an old SDK") << 16 << false << false;
    QTest::newRow("compulsory offer on macOS 14") << 14 << true << false;
    QTest::newRow("not macOS") << 0 << false << false;
}

void TestAlertPresenter::nativeAlert()
{
    QFETCH(int, macOS);
    QFETCH(bool, required);
    QFETCH(bool, native);
    AlertRequest request = AlertRequest::notice(QStringLiteral("m"), QString());
    request.buttonRequired = required;
    QCOMPARE(nativeAlertAllowed(request, macOS), native);
}

QTEST_MAIN(TestAlertPresenter)
#include "tst_alertpresenter.moc"
