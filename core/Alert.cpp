#include "core/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

AlertRequest AlertRequest::notice(const QString &message, const QString &informative)
{
    AlertRequest request;
    request.messageText = message;
    request.informativeText = informative;
    request.buttons = {QStringLiteral("好的")};
    return request;
}

namespace {

void activateApplication()
{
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

} // namespace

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
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    // The message doubles as the title where the platform shows one, so a person (or a test
    // driving the keyboard) can tell the alerts apart in a window list.
    box.setWindowTitle(request.messageText);
    box.setText(request.messageText);
    box.setInformativeText(displayedInformativeText(request.informativeText));
    box.setIcon(iconFor(request.style));
    box.setTextFormat(Qt::PlainText);

    QList<QAbstractButton *> buttons;
    const QStringList titles = request.buttons.isEmpty() ? QStringList{QStringLiteral("好的")} : request.buttons;
    for (qsizetype i = 0; i < titles.size() && i < 3; ++i) {
        // AcceptRole for the first keeps Return on it; the rest must not be Reject/Escape
        // buttons so that each maps to its own response.
        QPushButton *button = box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        buttons.append(button);
    }
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // Escape means "not now": the second button where there is one, never the third
    // (which in the update offer would skip the version).
    box.setEscapeButton(buttons.size() >= 2 ? buttons[1] : buttons.first());

    QCheckBox *checkbox = nullptr;
    if (request.checkboxTitle) {
        checkbox = new QCheckBox(*request.checkboxTitle, &box);
        checkbox->setChecked(false);
        box.setCheckBox(checkbox);
    }

    box.exec();

    AlertResponse response;
    qsizetype index = buttons.indexOf(box.clickedButton());
    if (index < 0) // closed without a button: the same as Escape
        index = buttons.size() >= 2 ? 1 : 0;
    response.response = AlertFirstButtonReturn + int(index);
    response.checkboxChecked = checkbox && checkbox->isChecked();
    return response;
}
