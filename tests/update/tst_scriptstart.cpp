/*
 * Starts a real bash script through DetachedProcess::start and reads back what that script saw of
 * itself. init() opens a set of inheritable descriptors in this process; run() writes the listing
 * script, starts it and parses the file it leaves; the test then looks for descriptors that came
 * across. The other test covers programs that cannot be started, where the call must fail and
 * leave the caller's pid alone. Folder and descriptors are renewed before each test and released
 * after it.
 */
#include "TestPlatform.h"
#include "platform/DetachedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Notes every descriptor it holds (and, where /proc tells, what each one is), its own process
// and its session, once all are known.
const char listingScript[] = R"sh(#!/bin/bash
found=""
for fd in $(seq 0 1023); do
  if [ -e "/dev/fd/$fd" ]; then found="$found $fd"; fi
done
listing=""
for fd in $found; do
  listing="$listing$fd $(readlink "/proc/$$/fd/$fd" 2>/dev/null)
"
done
{
  printf '%s' "$listing"
  printf 'pid %s\nsid %s\n' "$$" "$(ps -o sid= -p $$ | tr -d ' ')"
} >"$1.part" && mv "$1.part" "$1"
)sh";

// Empty where the link cannot be read, as for a closed descriptor or a system without /proc.
// readlink adds no terminating null, so the returned size has to bound the string.
QString target(int fd)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buffer, sizeof buffer);
    return size < 0 ? QString() : QString::fromLocal8Bit(buffer, size);
}

} // namespace

// How the update starts bash on its script: the script, and what it starts, get the standard
// streams and nothing else this process holds.
class TestScriptStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void inheritsOnlyTheStandardStreams();
    void programThatCannotStart();

private:
    bool run(QMap<int, QString> *descriptors, qint64 *pid, qint64 *sid);

    // New for each test, so that a listing left by an earlier run cannot end the wait in run().
    std::unique_ptr<QTemporaryDir> m_work;
    QList<int> m_open; // left without close-on-exec, as a library may leave them
};

void TestScriptStart::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    int pipeEnds[2];
    QVERIFY(::pipe(pipeEnds) == 0);
    int socketEnds[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds) == 0);
    const int file = ::open(QFile::encodeName(m_work->filePath(QStringLiteral("held"))).constData(), O_CREAT | O_RDWR, 0600);
    QVERIFY(file >= 0);
    m_open = {pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1], file};
    // One far above the others, where a loop up to a small bound would not reach (where the
    // limit allows one there: macOS often has 256).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 900) {
        // F_DUPFD gives the lowest free number from 900 up, with close-on-exec clear. The script
        // looks at 0 to 1023, so a descriptor numbered 900 would show in its listing.
        const int high = ::fcntl(socketEnds[0], F_DUPFD, 900);
        QVERIFY(high >= 900);
        m_open.append(high);
    }
    // A descriptor with close-on-exec set would vanish at exec by itself, and the test would then
    // prove nothing about start().
    for (int fd : std::as_const(m_open))
        QCOMPARE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

void TestScriptStart::cleanup()
{
    for (int fd : std::as_const(m_open))
        ::close(fd);
    m_open.clear();
    m_work.reset();
}

// Fills the results from the script's listing. *pid keeps the number start() gave if the script
// reports the same one, and becomes -1 if not. False means that the script could not be written or
// started, or that no listing could be read within 20 seconds.
bool TestScriptStart::run(QMap<int, QString> *descriptors, qint64 *pid, qint64 *sid)
{
    const QString script = m_work->filePath(QStringLiteral("list.sh"));
    const QString out = m_work->filePath(QStringLiteral("out"));
    QFile file(script);
    // sizeof counts the literal's terminating null, which must not reach the script.
    if (!file.open(QIODevice::WriteOnly) || file.write(listingScript) != qint64(sizeof listingScript - 1))
        return false;
    // Flushes the buffer, so that bash finds the whole script.
    file.close();
    QString error;
    *pid = 0;
    if (!DetachedProcess::start(QStringLiteral("/bin/bash"), {script, out}, QProcessEnvironment::systemEnvironment(),
                                &error, pid)) {
        qWarning() << error;
        return false;
    }
    // The script writes to a .part file and renames it, so once this name exists the listing is
    // complete.
    if (!QTest::qWaitFor([&] { return QFile::exists(out); }, 20000))
        return false;
    QFile listing(out);
    if (!listing.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(listing.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString key = line.section(u' ', 0, 0);
        // All after the first space, so a path with spaces stays whole: "255 /tmp/a b/list.sh"
        // gives "/tmp/a b/list.sh".
        const QString value = line.section(u' ', 1);
        if (key == u"pid")
            *pid = value.toLongLong() == *pid ? *pid : -1;
        else if (key == u"sid")
            *sid = value.toLongLong();
        else
            descriptors->insert(key.toInt(), value);
    }
    return true;
}

void TestScriptStart::inheritsOnlyTheStandardStreams()
{
    QMap<int, QString> held;
    qint64 pid = 0, sid = 0;
    QVERIFY(run(&held, &pid, &sid));
    QVERIFY2(pid > 0, "the process reported is not the script's");
    QVERIFY(sid != ::getsid(0)); // a session of its own, as before

    // The links in /proc show resolved paths, so a temporary folder reached through a link would
    // not compare equal without this.
    const QString script = QFileInfo(m_work->filePath(QStringLiteral("list.sh"))).canonicalFilePath();
    QStringList extra;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.key() <= 2)
            continue;
        // bash's own descriptor on the script it reads
        const bool own = TestPlatform::isMacOS ? it.key() == 255 : it.value() == script;
        // Without /proc the values are empty, which leaves the number alone to go by on macOS.
        if (!own)
            extra.append(QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value()));
    }
    QVERIFY2(extra.isEmpty(), qPrintable(extra.join(QStringLiteral(", "))));
    if (!TestPlatform::isMacOS) {
        // Each stream must lead where this process's own does, or be closed in both.
        for (int fd = 0; fd <= 2; ++fd)
            QCOMPARE(held.value(fd, QStringLiteral("(closed)")), ::fcntl(fd, F_GETFD) < 0 ? QStringLiteral("(closed)") : target(fd));
    }
}

void TestScriptStart::programThatCannotStart()
{
    QString error;
    // An unlikely number, so that the comparisons below show a failed start did not write to it.
    qint64 pid = -7;
    QVERIFY(!DetachedProcess::start(m_work->filePath(QStringLiteral("missing")), {}, QProcessEnvironment::systemEnvironment(),
                                    &error, &pid));
    QVERIFY(!error.isEmpty());
    QCOMPARE(pid, -7);

    // The file exists but has no execute bit at all, so the system refuses to run it even for
    // root.
    const QString plain = m_work->filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close(); // not executable
    QVERIFY(!DetachedProcess::start(plain, {}, QProcessEnvironment::systemEnvironment(), &error, &pid));
    QCOMPARE(pid, -7);
}

QTEST_GUILESS_MAIN(TestScriptStart)
#include "tst_scriptstart.moc"
