#pragma once

#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

// Everything a person answers goes through one presenter. The real one runs a QMessageBox;
// tests install a scripted one. Called on the main thread only; run() blocks until answered.

enum class AlertStyle {
    Informational,
    Warning,
    PlatformDefault, // what the platform uses when no style is set (warning on macOS)
};

// Responses name the button by the order in which it was added.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;

struct AlertRequest
{
    QString messageText;
    QString informativeText;
    AlertStyle style = AlertStyle::Informational;
    QStringList buttons;                  // one to three; the first is the default
    std::optional<QString> checkboxTitle; // shown unticked when present
    bool activateApplication = true;      // bring the application to the front first
    // A one-button alert whose button starts something (the compulsory update offer): Escape and
    // the window's close button leave it open. One-button notices answer both with their button.
    bool buttonRequired = false;

    // The common one-button notice: informational, "好的", application brought forward.
    static AlertRequest notice(const QString &message, const QString &informative);
};

struct AlertResponse
{
    int response = AlertFirstButtonReturn;
    bool checkboxChecked = false;
};

class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual AlertResponse run(const AlertRequest &request) = 0;
};

// What the message box shows of an informative text: all of it up to a screenful.
QString displayedInformativeText(const QString &text);

// The same text with every web address held together on one line: no line break inside
// "https://design.quelmari.example/…" (word joiners after the characters a break may follow).
QString unbrokenAddresses(const QString &text);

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

class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &request) override;
};
