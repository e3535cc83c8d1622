#pragma once

class AlertPresenter;
class QSettings;
class SavePanel;
class UrlOpener;
class UserDefaults;

// What a person answers and what outlives the process, handed to the objects that need it.
// The application makes the real ones in main(); tests pass scripted ones.
struct Services
{
    AlertPresenter *alerts = nullptr;
    UrlOpener *urlOpener = nullptr;
    SavePanel *savePanel = nullptr;
    QSettings *settings = nullptr;
    UserDefaults *defaults = nullptr; // the user's choices; `settings` when absent
};
