#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Everything a person answers goes through one presenter. The real one (ui/MessageBoxAlertPresenter)
// runs a message box; tests install a scripted one. Called on the main thread only; run() blocks until answered.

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
