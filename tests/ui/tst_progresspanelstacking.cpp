#include "ScriptedAlertPresenter.h"
#include "ui/StandardUpdateUserDriver.h"
#include "ui/UpdateProgressWindowController.h"
#include "update/UpdateFacts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace {

// The window manager's stacking order of its clients, bottom first.
QList<WId> stackingOrder()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(10000))
        return {};
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QList<WId> ids;
    const qsizetype hash = out.indexOf(u'#');
    if (hash < 0)
        return ids;
    for (const QString &item : out.mid(hash + 1).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId id = item.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids.append(id);
    }
    return ids;
}

bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Counts the presses that reach the main window.
class PressCounter final : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// An alert that stays up for a while, with an event loop of its own, as a person's would; it
// tells whether anything ended it early.
class LingeringAlerts final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &request) override
    {
        shown.append(request.messageText);
        QEventLoop loop;
        QTimer::singleShot(700, &loop, &QEventLoop::quit);
        QElapsedTimer up;
        up.start();
        loop.exec();
        stayedUp = up.elapsed() >= 650;
        return {};
    }
    QStringList shown;
    bool stayedUp = false;
};

class MainWindow
{
public:
    MainWindow()
    {
        widget.setWindowTitle(QStringLiteral("Quelmari Design"));
        widget.setGeometry(100, 100, 900, 700);
        widget.show();
    }
    QWidget widget;
};

} // namespace

// The progress panel with a real window manager: it stays above the window it belongs to, and the
// application does not end under a running update when that window is closed.
class TestProgressPanelStacking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void panelStaysAboveTheMainWindow();
    void closingTheMainWindowKeepsTheUpdate_data();
    void closingTheMainWindowKeepsTheUpdate();
};

void TestProgressPanelStacking::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display with a window manager");
    if (stackingOrder().isEmpty() && QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("needs xprop");
}

void TestProgressPanelStacking::panelStaysAboveTheMainWindow()
{
    MainWindow main;
    QVERIFY(QTest::qWaitForWindowExposed(&main.widget));
    ScriptedAlertPresenter alerts;
    StandardUpdateUserDriver driver(alerts);
    driver.showDownloadStarted(QStringLiteral("1.1.0"), QStringLiteral("Quelmari-Design-1.1.0.dmg"));
    QWidget *panel = driver.progressController()->window();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const WId mainId = main.widget.winId();
    const WId panelId = panel->winId();
    QTRY_VERIFY(stackingOrder().contains(mainId) && stackingOrder().contains(panelId));
    QVERIFY(stackingOrder().indexOf(panelId) > stackingOrder().indexOf(mainId));

    // A click into the main window, away from the panel, as a person's: the window manager raises
    // the main window, and the panel must come along above it.
    PressCounter counter;
    main.widget.installEventFilter(&counter);
    const QPoint inside = main.widget.mapToGlobal(QPoint(60, 60));
    QVERIFY(!panel->frameGeometry().contains(inside));
    for (int click = 0; click < 2; ++click) {
        const int before = counter.presses;
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(inside.x()),
                         QString::number(inside.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY(counter.presses > before);
        QTest::qWait(300); // the window manager restacks after the press
        const QList<WId> order = stackingOrder();
        QVERIFY2(order.indexOf(panelId) > order.indexOf(mainId),
                 qPrintable(QStringLiteral("after click %1 the panel is below the main window").arg(click + 1)));
    }
    QVERIFY(panel->isVisible());
    QVERIFY_NO_UNEXPECTED_ALERTS(alerts);
}

void TestProgressPanelStacking::closingTheMainWindowKeepsTheUpdate_data()
{
    QTest::addColumn<QString>("end"); // how the update ends once the main window is closed
    QTest::newRow("download fails") << "fails";
    QTest::newRow("panel closed by the person") << "panel closed";
    // The updater ends the application itself once the installer has started.
    QTest::newRow("installer started") << "installed";
}

void TestProgressPanelStacking::closingTheMainWindowKeepsTheUpdate()
{
    QFETCH(QString, end);
    MainWindow main;
    QVERIFY(QTest::qWaitForWindowExposed(&main.widget));
    LingeringAlerts alerts;
    StandardUpdateUserDriver driver(alerts);
    driver.showDownloadStarted(QStringLiteral("1.1.0"), QStringLiteral("Quelmari-Design-1.1.0.dmg"));
    QWidget *panel = driver.progressController()->window();
    QVERIFY(QTest::qWaitForWindowExposed(panel));

    // The steps run inside the application's own event loop, where closing the last window ends it.
    bool upAfterClose = false;
    bool panelShownAfterClose = false;
    QTimer::singleShot(0, [&] { main.widget.close(); });
    QTimer::singleShot(500, [&] {
        upAfterClose = true;
        panelShownAfterClose = panel->isVisible();
        driver.showDownloadProgress(DownloadProgress{500, 1000, false, false});
        if (end == QLatin1String("fails")) {
            driver.dismiss();
            driver.showUpdateError(UpdateFailure{UpdateFailure::Kind::Transfer, QStringLiteral("连接中断"), std::nullopt});
        } else if (end == QLatin1String("installed")) {
            driver.showVerifying();
            driver.showPreparingInstall();
            QTimer::singleShot(300, [&] {
                driver.showReadyToInstall();
                QCoreApplication::quit();
            });
        } else {
            panel->close();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10000);
    const int code = QApplication::exec();
    guard.stop();

    QVERIFY2(upAfterClose, "the application ended with the main window, under the running update");
    QVERIFY(panelShownAfterClose);
    QCOMPARE(code, 0); // and then it ended by itself, with no window left
    if (end == QLatin1String("fails")) {
        QCOMPARE(alerts.shown.size(), 1);
        QVERIFY2(alerts.stayedUp, "the failure was cut short by the end of the application");
    }
}

QTEST_MAIN(TestProgressPanelStacking)
#include "tst_progresspanelstacking.moc"
