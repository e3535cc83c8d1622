/*
 * Checks what EngineStartup::prepare leaves in the two environment variables Qt WebEngine reads
 * and, in the build linked with the product's site, that the running bundle opens no debugging
 * port. environment() runs in both builds with different rows: the loopback build keeps inherited
 * flags and the debugging variable, the other discards both. bundleOpensNoDebuggingPort() starts
 * the application in a network namespace of its own, waits for its window through xdotool, then
 * repeatedly reads the kernel's socket tables for that process.
 */
#include "IsolatedHome.h"
#include "core/AppConfig.h"
#include "workbench/EngineStartup.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

namespace {

// Built twice: against the tests' loopback site and against the site the product's bundle links.
constexpr bool loopbackBuild = QUELMARI_EXPECT_LOOPBACK_BUILD;

// A null string unsets the variable, while an empty one sets it to nothing; the data rows rely on
// the difference.
void setOrUnset(const char *name, const QString &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

#if !QUELMARI_EXPECT_LOOPBACK_BUILD
quint16 freePort()
{
    // With no port given, the system picks an unused one. The server closes on return, which frees
    // the port again, so the number is a choice and not a reservation.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Whether a socket of the process's network namespace listens on the TCP port.
bool listens(qint64 pid, quint16 port)
{
    // The kernel's table writes ports as four upper-case hexadecimal digits after the address:
    // 9222 becomes ":2406", and 80 is padded to ":0050". Matching only this ending accepts a
    // listener on any local address.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // A socket bound to an IPv6 address appears only in tcp6, so both tables have to be read.
    for (const char *table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // The columns are padded with spaces; simplified() collapses them so that the state is
            // reliably the field at index 3.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // sl local_address rem_address st …; 0A is LISTEN.
            if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

bool windowShown()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QStringLiteral("^Quelmari Design v")});
    // A missing xdotool, a timeout, a failed search and an empty result all count as no window
    // yet, and the caller simply asks again.
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0 && !xdotool.readAllStandardOutput().trimmed().isEmpty();
}
#endif

} // namespace

class TestEngineStartup : public QObject
{
    Q_OBJECT
private slots:
    // A failure here stops the whole run, so the rows chosen by loopbackBuild are not tried
    // against a library built for the other site.
    void initTestCase()
    {
        // The release variant runs on the product bundle's own site definition.
        QCOMPARE(AppConfig::isLoopbackBuild(), loopbackBuild);
    }

    void environment_data()
    {
        QTest::addColumn<QString>("flags");      // null: unset
        QTest::addColumn<QString>("debugging");  // null: unset
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<QString>("expectedFlags");
        QTest::addColumn<QString>("expectedDebugging");

        const QString unset;
        QTest::newRow("nothing set") << unset << unset << false << "--lang=zh-CN" << unset;
        QTest::newRow("as root") << unset << unset << true << "--lang=zh-CN --no-sandbox" << unset;
        // Here prepare adds to what it finds: its own switches go after the inherited ones, and an
        // inherited --lang suppresses the default.
        if (loopbackBuild) {
            // What the tests give the engine stays.
            QTest::newRow("test flags") << "--disable-gpu --disable-background-networking" << unset << true
                                        << "--disable-gpu --disable-background-networking --lang=zh-CN --no-sandbox" << unset;
            QTest::newRow("debugging port") << unset << "127.0.0.1:9222" << false << "--lang=zh-CN" << "127.0.0.1:9222";
            QTest::newRow("language of its own") << "--lang=en-US" << unset << false << "--lang=en-US" << unset;
        } else {
            // Here inherited flags are dropped whole, harmless ones included. In "test flags"
            // --disable-gpu disappears, and the --no-sandbox in the result comes from the asRoot
            // column alone; in "both" an inherited --no-sandbox does not survive.
            QTest::newRow("debugging port in the flags") << "--remote-debugging-port=9222 --remote-allow-origins=*" << unset << false
                                                         << "--lang=zh-CN" << unset;
            QTest::newRow("debugging variable") << unset << "127.0.0.1:9222" << false << "--lang=zh-CN" << unset;
            QTest::newRow("both") << "--disable-web-security --no-sandbox" << "0.0.0.0:9222" << false << "--lang=zh-CN" << unset;
            QTest::newRow("test flags") << "--disable-gpu" << unset << true << "--lang=zh-CN --no-sandbox" << unset;
            QTest::newRow("language of its own") << "--lang=en-US" << unset << false << "--lang=zh-CN" << unset;
        }
    }

    void environment()
    {
        QFETCH(QString, flags);
        QFETCH(QString, debugging);
        QFETCH(bool, asRoot);
        QFETCH(QString, expectedFlags);
        QFETCH(QString, expectedDebugging);
        const QByteArray oldFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        setOrUnset("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        setOrUnset("QTWEBENGINE_REMOTE_DEBUGGING", debugging);
        EngineStartup::prepare(asRoot ? EngineStartup::Sandbox::Off : EngineStartup::Sandbox::On);
        // The results are copied out and the variables put back before the first comparison,
        // because a failing QCOMPARE returns at once and would leave this row's values to the
        // next.
        const QString leftFlags = QString::fromUtf8(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
        const bool debuggingSet = qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING");
        const QString leftDebugging = QString::fromUtf8(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"));
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", oldFlags);
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        QCOMPARE(leftFlags, expectedFlags);
        // Compared on its own because qgetenv gives an empty result for an unset variable as well
        // as for an empty one, and QString's equality does not tell null from empty.
        QCOMPARE(debuggingSet, !expectedDebugging.isNull());
        QCOMPARE(leftDebugging, expectedDebugging.isNull() ? QString() : expectedDebugging);
    }

#if !QUELMARI_EXPECT_LOOPBACK_BUILD
    // The product's bundle, started as a person would with a debugging port in its environment:
    // while its window is up, nothing listens there. It runs in a network namespace of its own
    // with only a loopback interface, so that nothing it asks for leaves the machine.
    void bundleOpensNoDebuggingPort_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value"); // %1: the port
        QTest::newRow("debugging variable") << "QTWEBENGINE_REMOTE_DEBUGGING" << "127.0.0.1:%1";
        QTest::newRow("engine flags") << "QTWEBENGINE_CHROMIUM_FLAGS" << "--disable-gpu --remote-debugging-port=%1";
    }

    void bundleOpensNoDebuggingPort()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs unshare, ip and xdotool");
        // Root can make a network namespace directly. Anyone else needs a user namespace too,
        // which --map-root-user brings, and is root inside it, as setting the loopback interface
        // up requires.
        QStringList isolate = {QStringLiteral("--net")};
        if (::geteuid() != 0)
            isolate << QStringLiteral("--map-root-user");
        // A trial run with a command that does nothing: a system that forbids such namespaces
        // skips the test instead of failing it later at the real start.
        if (QProcess::execute(QStringLiteral("unshare"), isolate + QStringList{QStringLiteral("true")}) != 0)
            QSKIP("no network namespace may be made here");

        IsolatedHome home;
        const quint16 port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited platform such as offscreen would give no window for xdotool to find.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(variable, value.arg(port));
        // The shell below has to find ip, which was looked for in these two folders and may be
        // absent from an ordinary user's PATH.
        env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // unshare and the shell exec the executable: the process is the application's.
        app.start(QStringLiteral("unshare"),
                  isolate + QStringList{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("ip link set lo up && exec \"$0\""),
                                        QStringLiteral(QUELMARI_BINARY_DIR "/Quelmari Design.app/Contents/MacOS/QuelmariDesign")});
        QVERIFY(app.waitForStarted(10000));
        // The checks below return from the function when they fail, so stopping the application is
        // left to this guard. Being declared after app, it runs before app is destroyed.
        const auto stop = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(15000)) {
                app.kill();
                app.waitForFinished(5000);
            }
        });
        QDeadlineTimer deadline(60000);
        while (!windowShown()) {
            // Checked on every turn so that an early crash is reported at once and not as a
            // missing window a minute later.
            QVERIFY2(app.state() == QProcess::Running, "the application ended before its window showed");
            QVERIFY2(!deadline.hasExpired(), "no window");
            QTest::qWait(200);
        }
        // The engine opens its port when it starts, before the page is drawn; a few seconds more
        // of the window being up give it every chance.
        QDeadlineTimer watch(5000);
        while (!watch.hasExpired()) {
            QVERIFY2(!listens(app.processId(), port), qPrintable(QStringLiteral("port %1 is open").arg(port)));
            // A process that has ended has no listeners either, and listens() returns false when
            // the tables cannot be opened. Without this check a crash would pass as a closed port.
            QVERIFY(app.state() == QProcess::Running);
            QTest::qWait(250);
        }
    }
#endif
};

QTEST_GUILESS_MAIN(TestEngineStartup)
#include "tst_enginestartup.moc"
