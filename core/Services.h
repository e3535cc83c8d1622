#pragma once

#include "platform/UserDefaults.h"

class AlertPresenter;
class QSettings;
class SavePanel;
class UrlOpener;

// What a person answers and what outlives the process, handed to the objects that need it.
// The application makes the real ones in main(); tests pass scripted ones.
struct Services
{
    AlertPresenter *alerts = nullptr;
    UrlOpener *urlOpener = nullptr;
    SavePanel *savePanel = nullptr;
    // The application's settings file: the folder the last export went to.
    QSettings *settings = nullptr;
    // The user's choices under their exact keys: the standard user defaults in the application;
    // tests leave it out, and the same keys then go to `settings`.
    UserDefaults *defaults = nullptr;

    // The one handle on the user's choices (skipped version, automatic cleanup, kept downloads).
    UserDefaults choices() const;
};
