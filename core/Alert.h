#pragma once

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

class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &request) override;
};
