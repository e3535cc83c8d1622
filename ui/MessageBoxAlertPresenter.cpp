#include "ui/MessageBoxAlertPresenter.h"

#include "platform/gui/Desktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace {

void activateApplication()
{
    // raise() and activateWindow() do not bring a background application forward everywhere.
    Desktop::activateApplication();
    // The first visible ordinary window stands for the application.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window) {
            widget->raise();
            widget->activateWindow();
            return;
        }
    }
}

QMessageBox::Icon iconFor(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Warning:
    case AlertStyle::PlatformDefault:
        return QMessageBox::Warning;
    }
    return QMessageBox::Information;
}

// Refuses Escape and the close button when the only button starts something.
class AlertBox final : public QMessageBox
{
public:
    explicit AlertBox(bool buttonRequired) : m_buttonRequired(buttonRequired) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_buttonRequired && (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Escape)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (m_buttonRequired) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    const bool m_buttonRequired;
};

const QRegularExpression &webAddress()
{
    static const QRegularExpression pattern(QStringLiteral("https?://[A-Za-z0-9\\-._~:/?#\\[\\]@!$&'()*+,;=%]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Wide enough for the informative text's lines up to a comfortable measure, and for every web
// address whole, as far as the screen allows.
int informativeWidth(const QLabel &label, const QString &text)
{
    constexpr int minimum = 420;
    constexpr int comfortable = 560;
    const QFontMetrics metrics(label.font());
    int longestLine = 0;
    for (const QString &line : text.split(u'\n'))
        longestLine = std::max(longestLine, metrics.horizontalAdvance(line));
    int widestAddress = 0;
    for (auto it = webAddress().globalMatch(text); it.hasNext();)
        widestAddress = std::max(widestAddress, metrics.horizontalAdvance(it.next().captured()) + metrics.averageCharWidth());
    int screenLimit = 800;
    if (const QScreen *screen = label.screen() ? label.screen() : QGuiApplication::primaryScreen())
        screenLimit = std::max(minimum, screen->availableGeometry().width() - 200);
    return std::min(std::max({minimum, std::min(longestLine, comfortable), widestAddress}), screenLimit);
}

// The screen's room for the informative text: what is left of its available height once the
// message, the buttons, the checkbox and the frame have theirs.
int informativeHeightLimit(const QWidget &widget)
{
    const QScreen *screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 600;
    const int lineSpacing = QFontMetrics(widget.font()).lineSpacing();
    return std::clamp(available - 260, 4 * lineSpacing, 30 * lineSpacing);
}

// How the informative text is laid out: its width, and whether it is taller than the screen
// leaves room for, and so scrolls.
struct InformativePlan
{
    int width = 0;
    int heightLimit = 0;
    bool scrolls = false;
};

InformativePlan planInformative(const QMessageBox &box, const QLabel &label, const QString &text)
{
    InformativePlan plan;
    // Only the first lines decide the width: the rest scrolls.
    plan.width = informativeWidth(label, text.left(20'000));
    plan.heightLimit = informativeHeightLimit(box);
    plan.scrolls = qobject_cast<QGridLayout *>(box.layout())
        && informativeTextScrolls(text, label.font(), plan.width, plan.heightLimit);
    return plan;
}

// A long text is shown whole in a read-only, scrolling area in the label's place, never taller
// than the screen allows. A plain-text view lays out only what it shows, so megabytes of
// release notes still come up at once.
void placeScrollingText(QMessageBox &box, QLabel &label, const QString &text, const InformativePlan &plan)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    auto *area = new QPlainTextEdit(&box);
    area->setObjectName(QStringLiteral("informativeText"));
    area->setReadOnly(true);
    area->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    area->setFont(label.font());
    area->setFrameShape(QFrame::StyledPanel);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    area->setPlainText(text);
    area->setMinimumWidth(plan.width + area->verticalScrollBar()->sizeHint().width());
    area->setFixedHeight(plan.heightLimit);
    // Tab goes on to the buttons; the default button still answers Return.
    area->setTabChangesFocus(true);
    area->setFocusPolicy(Qt::ClickFocus);
    label.hide();
    delete grid->replaceWidget(&label, area);
}

} // namespace

QString unbrokenAddresses(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    for (auto it = webAddress().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        const QStringView address = match.capturedView();
        for (qsizetype i = 0; i < address.size(); ++i) {
            result += address[i];
            // U+2060 WORD JOINER: no line break here, and nothing drawn.
            if (i + 1 < address.size() && !address[i].isHighSurrogate())
                result += QChar(0x2060);
        }
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

QList<QMessageBox::ButtonRole> alertButtonRoles(qsizetype count, QDialogButtonBox::ButtonLayout layout)
{
    const bool acceptLast = layout == QDialogButtonBox::MacLayout || layout == QDialogButtonBox::GnomeLayout;
    QList<QMessageBox::ButtonRole> roles;
    for (qsizetype i = 0; i < count; ++i) {
        if (i == 0)
            roles.append(QMessageBox::AcceptRole);
        else if (i == 1 && acceptLast)
            roles.append(QMessageBox::RejectRole);
        else
            roles.append(QMessageBox::ActionRole);
    }
    return roles;
}

bool nativeAlertAllowed(const AlertRequest &request, int macOSMajorVersion)
{
    // macOS 26 reports itself as 16 to programs built against an older SDK.
    return macOSMajorVersion > 0 && macOSMajorVersion < 16 && !request.buttonRequired;
}

QString unbrokenText(const QString &text)
{
    static const QStringList words{QStringLiteral("废纸篓"), QStringLiteral("安装包")};
    QString result = unbrokenAddresses(text);
    for (const QString &word : words) {
        QString joined;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (i > 0)
                joined += QChar(0x2060);
            joined += word[i];
        }
        result.replace(word, joined);
    }
    return result;
}

bool informativeTextScrolls(const QString &text, const QFont &font, int width, int maxHeight)
{
    const QFontMetrics metrics(font);
    // Beyond a few screens of characters it scrolls in any case: no need to lay it out here.
    const qsizetype enough = qsizetype(std::max(1, width / std::max(1, metrics.averageCharWidth())))
        * (maxHeight / std::max(1, metrics.lineSpacing()) + 1);
    if (text.size() > enough)
        return true;
    return metrics.boundingRect(QRect(0, 0, width, INT_MAX / 2), Qt::TextWordWrap, text).height() > maxHeight;
}

namespace {

// The answer of an alert closed without a button: the same as Escape. A required button was not
// pressed, so the answer names none (the box only closes so when the application ends).
AlertResponse closedAnswer(const AlertRequest &request, qsizetype buttonCount)
{
    AlertResponse response;
    const qsizetype index = buttonCount >= 2 ? 1 : (request.buttonRequired ? buttonCount : 0);
    response.response = AlertFirstButtonReturn + int(index);
    return response;
}

qsizetype buttonCountOf(const AlertRequest &request)
{
    return request.buttons.isEmpty() ? 1 : std::min<qsizetype>(request.buttons.size(), 3);
}

// One alert on the screen at a time, for the whole application. An alert asked for while another
// is up (from work that runs inside that alert's modal loop: a network answer, a timer) waits,
// in a loop of its own, until that one has been answered; then they follow in the order asked.
// The frame on top of the stack shows the next one, also for a request further down the stack
// (which cannot run before the frames above it return) and hands that request its answer.
struct Waiter
{
    const AlertRequest *request = nullptr;
    std::optional<AlertResponse> answer;
    QEventLoop *loop = nullptr;
    bool woken = false;
};
int alertsShowing = 0;
QList<Waiter *> waiting;

void wake(Waiter *waiter)
{
    if (waiter->loop) {
        waiter->woken = true;
        waiter->loop->quit();
    }
}

void alertClosed()
{
    --alertsShowing;
    for (Waiter *waiter : std::as_const(waiting))
        wake(waiter);
}

AlertResponse present(const AlertRequest &request);

AlertResponse runInTurn(const AlertRequest &request)
{
    if (alertsShowing == 0 && waiting.isEmpty())
        return present(request);
    Waiter self;
    self.request = &request;
    waiting.append(&self);
    while (!self.answer) {
        if (alertsShowing == 0 && !waiting.isEmpty()) {
            Waiter *next = waiting.takeFirst();
            next->answer = present(*next->request);
            if (next != &self)
                wake(next);
            continue;
        }
        QEventLoop loop;
        self.loop = &loop;
        self.woken = false;
        loop.exec();
        self.loop = nullptr;
        if (!self.woken && !self.answer) {
            // Not woken by an alert: the application is ending. This one is never shown.
            waiting.removeOne(&self);
            return closedAnswer(request, buttonCountOf(request));
        }
    }
    return *self.answer;
}

AlertResponse present(const AlertRequest &request)
{
    if (request.activateApplication)
        activateApplication();

    // Parentless and application-modal: alerts never attach to a window as a sheet.
    AlertBox box(request.buttonRequired);
    box.setWindowModality(Qt::ApplicationModal);
    // The message doubles as the title where the platform shows one, so a person (or a test
    // driving the keyboard) can tell the alerts apart in a window list.
    box.setWindowTitle(request.messageText);
    // Texts come from manifests and file names: never markup, never a link.
    box.setTextFormat(Qt::PlainText);
    box.setText(unbrokenAddresses(request.messageText));
    // A short part first makes the label; the whole text follows once its font is known.
    const QString informativeText = unbrokenText(request.informativeText);
    box.setInformativeText(informativeText.left(2000));
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse
                                       & ~Qt::LinksAccessibleByKeyboard);
    }
    QLabel *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    const InformativePlan plan = informative ? planInformative(box, *informative, informativeText) : InformativePlan{};
    if (informative) {
        informative->setMinimumWidth(plan.width);
        if (!plan.scrolls)
            box.setInformativeText(informativeText);
    }
    // AppKit's alert does not scroll: a long text takes Qt's.
    const bool native = nativeAlertAllowed(request, Desktop::macOSMajorVersion()) && !plan.scrolls;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    box.setOption(QMessageBox::Option::DontUseNativeDialog, !native);
#endif
    // The application's own icon for every style, as AppKit's alert shows it; the platform's
    // style icon where the application has none. The native alert picks the icon itself.
    const QIcon appIcon = QApplication::windowIcon();
    if (!native && !appIcon.isNull()) {
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        box.setIconPixmap(appIcon.pixmap(QSize(size, size), box.devicePixelRatio()));
    } else {
        box.setIcon(iconFor(request.style));
    }

    const QStringList titles = request.buttons.isEmpty() ? QStringList{QStringLiteral("好的")} : request.buttons;
    const qsizetype count = std::min<qsizetype>(titles.size(), 3);
    const auto layout = Desktop::alertButtonLayout().value_or(
        QDialogButtonBox::ButtonLayout(box.style()->styleHint(QStyle::SH_DialogButtonLayout, nullptr, &box)));
    const QList<QMessageBox::ButtonRole> roles = alertButtonRoles(count, layout);
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < count; ++i)
        buttons.append(box.addButton(titles[i], roles[i]));
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // Escape means "not now": the second button where there is one, never the third (which in
    // the update offer would skip the version). A button that starts something is never Escape's.
    if (buttons.size() >= 2)
        box.setEscapeButton(buttons[1]);
    else if (!request.buttonRequired)
        box.setEscapeButton(buttons.first());

    QCheckBox *checkbox = nullptr;
    if (request.checkboxTitle) {
        checkbox = new QCheckBox(*request.checkboxTitle, &box);
        checkbox->setChecked(false);
        box.setCheckBox(checkbox);
    }
    // Last: the icon, the buttons and the checkbox each lay the box out anew.
    if (informative && plan.scrolls)
        placeScrollingText(box, *informative, informativeText, plan);

    // Answered is closed for the alerts waiting their turn, though this frame returns only once
    // the frames above it have.
    ++alertsShowing;
    bool closed = false;
    const QMetaObject::Connection onFinished = QObject::connect(&box, &QDialog::finished, [&closed] {
        if (!std::exchange(closed, true))
            alertClosed();
    });
    box.exec();
    QObject::disconnect(onFinished);
    if (!std::exchange(closed, true))
        alertClosed();

    const qsizetype index = buttons.indexOf(box.clickedButton());
    AlertResponse response = index < 0 ? closedAnswer(request, buttons.size()) : AlertResponse{};
    if (index >= 0)
        response.response = AlertFirstButtonReturn + int(index);
    response.checkboxChecked = checkbox && checkbox->isChecked();
    return response;
}

} // namespace

AlertResponse MessageBoxAlertPresenter::run(const AlertRequest &request)
{
    return runInTurn(request);
}
