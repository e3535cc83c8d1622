#include "ui/MessageBoxAlertPresenter.h"

#include "platform/gui/Desktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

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

QString displayedInformativeText(const QString &text)
{
    // A label lays out every character it is given: megabytes of release notes would hold the
    // application for minutes. Beyond a screenful the rest is left out, marked by "…".
    constexpr qsizetype maxLines = 60;
    constexpr qsizetype maxChars = 6000;
    qsizetype end = std::min(text.size(), maxChars);
    qsizetype lines = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (text[i] == u'\n' && ++lines == maxLines) {
            end = i;
            break;
        }
    }
    if (end == text.size())
        return text;
    return text.left(end) + QStringLiteral("\n…");
}

AlertResponse MessageBoxAlertPresenter::run(const AlertRequest &request)
{
    if (request.activateApplication)
        activateApplication();

    // Parentless and application-modal: alerts never attach to a window as a sheet.
    AlertBox box(request.buttonRequired);
    box.setWindowModality(Qt::ApplicationModal);
    const bool native = nativeAlertAllowed(request, Desktop::macOSMajorVersion());
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    box.setOption(QMessageBox::Option::DontUseNativeDialog, !native);
#endif
    // The message doubles as the title where the platform shows one, so a person (or a test
    // driving the keyboard) can tell the alerts apart in a window list.
    box.setWindowTitle(request.messageText);
    // Texts come from manifests and file names: never markup, never a link.
    box.setTextFormat(Qt::PlainText);
    box.setText(unbrokenAddresses(request.messageText));
    box.setInformativeText(unbrokenAddresses(displayedInformativeText(request.informativeText)));
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse
                                       & ~Qt::LinksAccessibleByKeyboard);
    }
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setMinimumWidth(informativeWidth(*informative, informative->text()));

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

    box.exec();

    AlertResponse response;
    qsizetype index = buttons.indexOf(box.clickedButton());
    if (index < 0) {
        // Closed without a button: the same as Escape. A required button was not pressed, so
        // the answer names none (the box only closes so when the application ends).
        index = buttons.size() >= 2 ? 1 : (request.buttonRequired ? buttons.size() : 0);
    }
    response.response = AlertFirstButtonReturn + int(index);
    response.checkboxChecked = checkbox && checkbox->isChecked();
    return response;
}
