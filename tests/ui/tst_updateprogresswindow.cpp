#include "ui/UpdateProgressWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWidget>

namespace {

// Sizes are points of the layout; Qt's point sizes follow the logical DPI.
double layoutPoints(const QWidget *widget)
{
    return widget->font().pointSizeF() * widget->logicalDpiY() / 72.0;
}

} // namespace

class TestUpdateProgressWindow : public QObject
{
    Q_OBJECT

private slots:
    void panelAsConstructed();
    void updateIsLaterEvenOnTheMainThread();
    void indeterminateThenDeterminate();
    void lastCallFromAnotherThreadWins();
    void burstIsFoldedIntoOneChange();
    void closedPanelChangesButStaysHidden();
    void flushShowsTheLastStateAtOnce();
};

void TestUpdateProgressWindow::panelAsConstructed()
{
    UpdateProgressWindowController controller;
    QWidget *panel = controller.window();
    QVERIFY(!panel->isVisible()); // construction does not show it
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(panel));

    QCOMPARE(panel->windowTitle(), QStringLiteral("正在更新 Quelmari Design"));
    QCOMPARE(panel->size(), QSize(400, 128));
    QCOMPARE(panel->minimumSize(), panel->maximumSize()); // not resizable
    QCOMPARE(panel->windowType(), Qt::Tool);
    QVERIFY(panel->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(panel->windowFlags() & Qt::WindowMinimizeButtonHint));
    // A tool window on every system, titled and closable, nothing else; the same flags on Linux
    // and macOS, and what each window system makes of them differs. X11: a tool window that the
    // window manager keeps above its transient parent (WM_TRANSIENT_FOR) and out of the task
    // list. macOS (Qt's cocoa plug-in): an NSPanel, titled, closable and of the utility style,
    // with the zoom button off (fixed size), at the floating window level or its transient
    // parent's if higher, and hidden while the application is inactive: it must not carry
    // WA_MacAlwaysShowToolWindow, which would leave it floating over other applications.
    const Qt::WindowFlags flags = progressPanelWindowFlags();
    QCOMPARE(Qt::WindowType(int(flags & Qt::WindowType_Mask)), Qt::Tool);
    QCOMPARE(flags & ~Qt::WindowType_Mask, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QCOMPARE(panel->windowFlags() & flags, flags);
    QVERIFY(!panel->testAttribute(Qt::WA_MacAlwaysShowToolWindow));
    QVERIFY(!panel->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!panel->testAttribute(Qt::WA_DeleteOnClose));
    const QRect available = panel->screen()->availableGeometry();
    QVERIFY(qAbs(panel->geometry().center().x() - available.center().x()) <= 1);
    QVERIFY(qAbs(panel->geometry().center().y() - available.center().y()) <= 1);

    // Bottom-left layout (x, y, w, h): status (20, 84, 360, 20), bar (20, 54, 360, 18),
    // detail (20, 24, 360, 18), in the order added.
    QCOMPARE(controller.statusLabel()->geometry(), QRect(20, 24, 360, 20));
    QCOMPARE(controller.progressBar()->geometry(), QRect(20, 56, 360, 18));
    QCOMPARE(controller.detailLabel()->geometry(), QRect(20, 86, 360, 18));
    const QObjectList children = panel->children();
    QVERIFY(children.indexOf(controller.statusLabel()) < children.indexOf(controller.progressBar()));
    QVERIFY(children.indexOf(controller.progressBar()) < children.indexOf(controller.detailLabel()));

    QCOMPARE(controller.statusLabel()->text(), QStringLiteral("正在下载更新…"));
    QCOMPARE(controller.statusLabel()->font().weight(), QFont::DemiBold);
    QVERIFY(qAbs(layoutPoints(controller.statusLabel()) - 13.0) < 0.01);
    QCOMPARE(controller.progressBar()->minimum(), 0);
    QCOMPARE(controller.progressBar()->maximum(), 100);
    QCOMPARE(controller.progressBar()->value(), 0);
    QCOMPARE(controller.detailLabel()->text(), QString());
    QCOMPARE(controller.detailLabel()->font().weight(), QFont::Normal);
    QVERIFY(qAbs(layoutPoints(controller.detailLabel()) - 11.5) < 0.01);
    QCOMPARE(controller.detailLabel()->palette().color(QPalette::WindowText),
             controller.detailLabel()->palette().color(QPalette::PlaceholderText));
}

void TestUpdateProgressWindow::updateIsLaterEvenOnTheMainThread()
{
    UpdateProgressWindowController controller;
    controller.update(QStringLiteral("正在下载 v2.0…"), 10.0, QStringLiteral("a.dmg"));
    QCOMPARE(controller.statusLabel()->text(), QStringLiteral("正在下载更新…"));
    QTRY_COMPARE(controller.statusLabel()->text(), QStringLiteral("正在下载 v2.0…"));
    QCOMPARE(controller.detailLabel()->text(), QStringLiteral("a.dmg"));
    QCOMPARE(controller.progressBar()->value(), 10);
}

void TestUpdateProgressWindow::indeterminateThenDeterminate()
{
    UpdateProgressWindowController controller;
    controller.update(QStringLiteral("正在校验安装包完整性 (SHA-256)…"), std::nullopt, QStringLiteral("a.dmg"));
    QTRY_COMPARE(controller.displayedUpdates(), quint64(1));
    QCOMPARE(controller.progressBar()->maximum(), 0); // busy indicator

    controller.update(QStringLiteral("s"), 40.0, QString());
    QTRY_COMPARE(controller.displayedUpdates(), quint64(2));
    QCOMPARE(controller.progressBar()->minimum(), 0);
    QCOMPARE(controller.progressBar()->maximum(), 100);
    QCOMPARE(controller.progressBar()->value(), 40);
    QCOMPARE(controller.detailLabel()->text(), QString()); // an empty detail clears the line
}

void TestUpdateProgressWindow::lastCallFromAnotherThreadWins()
{
    UpdateProgressWindowController controller;
    controller.showWindow();
    QThread *feeder = QThread::create([&controller] {
        for (int i = 0; i <= 5000; ++i)
            controller.update(QStringLiteral("状态 %1").arg(i), i / 50.0, QStringLiteral("详情 %1").arg(i));
    });
    feeder->start();
    QVERIFY(feeder->wait(30000));
    delete feeder;
    QTRY_COMPARE(controller.statusLabel()->text(), QStringLiteral("状态 5000"));
    QCOMPARE(controller.detailLabel()->text(), QStringLiteral("详情 5000"));
    QCOMPARE(controller.progressBar()->value(), 100);
}

void TestUpdateProgressWindow::burstIsFoldedIntoOneChange()
{
    UpdateProgressWindowController controller;
    for (int i = 0; i < 1000; ++i)
        controller.update(QStringLiteral("第 %1 次").arg(i), i % 101, QString());
    QTRY_COMPARE(controller.statusLabel()->text(), QStringLiteral("第 999 次"));
    QTest::qWait(50);
    QCOMPARE(controller.displayedUpdates(), quint64(1));
    QCOMPARE(controller.progressBar()->value(), 999 % 101);
}

void TestUpdateProgressWindow::closedPanelChangesButStaysHidden()
{
    UpdateProgressWindowController controller;
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    controller.close();
    QVERIFY(!controller.window()->isVisible());
    controller.update(QStringLiteral("校验通过，正在准备安装并重启…"), std::nullopt, QStringLiteral("请稍候"));
    QTRY_COMPARE(controller.detailLabel()->text(), QStringLiteral("请稍候"));
    QVERIFY(!controller.window()->isVisible());
}

void TestUpdateProgressWindow::flushShowsTheLastStateAtOnce()
{
    UpdateProgressWindowController controller;
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    controller.update(QStringLiteral("正在校验安装包完整性 (SHA-256)…"), std::nullopt, QStringLiteral("a.dmg"));
    QTRY_COMPARE(controller.displayedUpdates(), quint64(1));
    // Within the same frame, as when termination follows the last change: held back, unless flushed.
    controller.update(QStringLiteral("校验通过，正在准备安装并重启…"), std::nullopt, QStringLiteral("请稍候"));
    QCoreApplication::processEvents();
    controller.flush();
    QCOMPARE(controller.statusLabel()->text(), QStringLiteral("校验通过，正在准备安装并重启…"));
    QCOMPARE(controller.detailLabel()->text(), QStringLiteral("请稍候"));
    QCOMPARE(controller.displayedUpdates(), quint64(2));
    // Nothing is shown twice afterwards.
    QTest::qWait(50);
    QCOMPARE(controller.displayedUpdates(), quint64(2));
}

QTEST_MAIN(TestUpdateProgressWindow)
#include "tst_updateprogresswindow.moc"
