#pragma once

#include "IsolatedHome.h"
#include "RecordingUrlOpener.h"
#include "ScriptedAlertPresenter.h"
#include "ScriptedSavePanel.h"
#include "TestHttpServer.h"
#include "WebTestSupport.h"
#include "workbench/WorkbenchWindow.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

class QWebEnginePage;

// Records what the engine would hand to the desktop by itself, around the navigation policy.
class DesktopHandler : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// A workbench window in a home of its own, on a machine it cannot leave, and a person's hands
// at it: what the window's tests and the engine page's tests share. Their own slots call the
// set-up and tear-down steps below.
class WorkbenchTestCase : public QObject
{
protected:
    static constexpr int webTimeoutMs = 15000;

    // The engine files of the built bundle.
    static QString bundleResources();

    // initTestCase, cleanupTestCase, init and cleanup.
    void setUpTestCase();
    void tearDownTestCase();
    void setUp();
    void tearDown();

    Services services() { return {&m_alerts, &m_opener, m_savePanel, m_settings.get()}; }
    QWebEnginePage *page() const;

    // A new window on the engine files in resourcesDir, active, its local workbench loaded.
    bool openWindow(const QString &resourcesDir);
    // The same on the bundle's own engine page, once the page is ready.
    bool openWorkbench();
    bool webViewHasFocus() const;
    int objectCount();

    // Clicks at the centre of the page element with the given id, as a person would. The page
    // takes input only once it is drawn, so the pointer first moves until the element notices.
    void clickElement(const QString &id);
    // The same for the element a script expression gives.
    void clickAt(const QString &element);

    // The call of a script of data/probes: a function expression, given these arguments.
    static QString probe(const QString &name, const QString &arguments = QString());

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_temp;
    ScriptedAlertPresenter m_alerts;
    RecordingUrlOpener m_opener;
    ScriptedSavePanel m_panel;
    LoopbackOnlyInterceptor m_interceptor;
    TestHttpServer m_deadProxy;
    DesktopHandler m_desktop;
    std::unique_ptr<WorkbenchWindow> m_window;

    SavePanel *m_savePanel = &m_panel;
};
