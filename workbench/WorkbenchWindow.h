#pragma once

#include "core/Services.h"

#include <QMainWindow>
#include <functional>

// The one main window. Closing it ends the application.
class WorkbenchWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

    explicit WorkbenchWindow(const Services &services, QWidget *parent = nullptr);
    ~WorkbenchWindow() override;

    void loadLocalHybridWorkbench();
    void reloadFromCloud();
    // Empties the web profile's HTTP cache; done runs on the main thread once it has been cleared.
    void clearHttpCache(std::function<void()> done);
    // Sends an Edit menu command to the focused content.
    void triggerEdit(EditCommand command);

private:
    Services m_services;
};
