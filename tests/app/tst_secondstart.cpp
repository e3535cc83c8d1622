#include "IsolatedHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <memory>

namespace {

const QString executable = QStringLiteral(QUELMARI_INSTANCE_BUNDLE "/Contents/MacOS/QuelmariDesign");
constexpr int launchTimeoutMs = 60000;

QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The process that owns the window with the keyboard focus; 0 when none is known.
qint64 focusedPid()
{
    const QString window = xdotool({QStringLiteral("getwindowfocus")});
    return window.isEmpty() ? 0 : xdotool({QStringLiteral("getwindowpid"), window}).toLongLong();
}

// Visible main windows of the application, of any process.
QStringList mainWindows()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Quelmari Design v")})
        .split(u'\n', Qt::SkipEmptyParts);
}

// The main window of pid once it is shown; empty if none came.
QString shownWindow(qint64 pid)
{
    QString found;
    (void)QTest::qWaitFor(
        [pid, &found] {
            for (const QString &window : mainWindows()) {
                if (xdotool({QStringLiteral("getwindowpid"), window}).toLongLong() == pid)
                    found = window;
            }
            return !found.isEmpty();
        },
        launchTimeoutMs);
    return found;
}

std::unique_ptr<QProcess> start()
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(executable, {}); // in the test's home, which IsolatedHome made
    process->waitForStarted(10000);
    return process;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

// The application as built, started twice by the same user: the second start brings the first
// window forward and ends; the first goes on alone.
class TestSecondStart : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void secondStartRaisesTheFirst();
    void startAfterTheFirstWasKilled();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestSecondStart::secondStartRaisesTheFirst()
{
    std::unique_ptr<QProcess> first = start();
    const QString window = shownWindow(first->processId());
    QVERIFY(!window.isEmpty());

    // Something else has the keyboard: a window of this test, away from the first one.
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
    elsewhere.setGeometry(1600, 850, 300, 200);
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), QCoreApplication::applicationPid(), 10000);
    // No window manager here: the X server gives the focus only to a request stamped after the
    // last change of focus, and the first window's clock moves only with the events it gets. The
    // pointer over it brings one (on a desktop the window manager decides); alone, it takes no focus.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                                           QStringLiteral("60"), QStringLiteral("300")}),
             0);
    QTest::qWait(500);
    QCOMPARE(focusedPid(), QCoreApplication::applicationPid());

    QElapsedTimer took;
    took.start();
    std::unique_ptr<QProcess> second = start();
    QVERIFY(second->waitForFinished(30000));
    qInfo() << "the second start ended after" << took.elapsed() << "ms";
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The first window has the keyboard again, and it is still the only one.
    QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), first->processId(), 10000);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(mainWindows().size(), 1);
    stop(*first);
}

// A first start that was killed leaves its lock behind: the next start runs all the same.
void TestSecondStart::startAfterTheFirstWasKilled()
{
    std::unique_ptr<QProcess> first = start();
    QVERIFY(!shownWindow(first->processId()).isEmpty());
    first->kill();
    QVERIFY(first->waitForFinished(10000));

    std::unique_ptr<QProcess> next = start();
    QVERIFY(!shownWindow(next->processId()).isEmpty());
    QCOMPARE(next->state(), QProcess::Running);
    stop(*next);
}

QTEST_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
