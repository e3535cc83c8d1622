#pragma once

#include "core/Alert.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QList>
#include <QMessageBox>
#include <QString>

// The real alert presenter: a message box, and the rules it is laid out by.

// The same text with every web address held together on one line: no line break inside
// "https://design.quelmari.example/…" (word joiners after the characters a break may follow).
QString unbrokenAddresses(const QString &text);

// The same text with its addresses and the words that must not be split ("废纸篓", "安装包")
// held together: a line may break between any two Chinese characters, not inside these.
QString unbrokenText(const QString &text);

// Whether an informative text of this size goes into a scrolling area instead of a label: more
// lines than a label of at most `maxHeight` pixels shows at `width`. Cheap for any length.
bool informativeTextScrolls(const QString &text, const QFont &font, int width, int maxHeight);

// Roles for `count` buttons, first added first, so that a layout that sorts buttons by role (Qt's
// on every platform, AppKit's alert on macOS) still reads them in the order they were added,
// starting at the default button. Mac and GNOME layouts put the accept button last and run the
// others backwards from it, with action buttons set apart: accept, reject, action. Windows and
// KDE layouts keep accept, action, action in the added order.
QList<QMessageBox::ButtonRole> alertButtonRoles(qsizetype count, QDialogButtonBox::ButtonLayout layout);

// Whether an alert may be AppKit's own NSAlert (macOS, Qt 6.5 and later) or must be Qt's widget.
// The native alert ignores mouse clicks on macOS 26 in the Qt releases at hand, and Escape on its
// only button cannot be refused there; both fall back to the widget, one alert at a time.
bool nativeAlertAllowed(const AlertRequest &request, int macOSMajorVersion);

// Application-modal message boxes, one on the screen at a time: an alert asked for while another
// is up waits until that one is answered, and alerts follow in the order they were asked for.
class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &request) override;
};
