#include "platform/DetachedProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/LogicOnly.h"

namespace {

// What the two forked processes tell the caller through the pipe; each record is written whole.
struct Report
{
    char kind; // 'p': the program's pid; 'e': errno of a failed step
    int value;
};

int makePipe(int fds[2])
{
#ifdef Q_OS_LINUX
    return ::pipe2(fds, O_CLOEXEC);
#else
    if (::pipe(fds) != 0)
        return -1;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
#endif
}

// Between fork and exec only async-signal-safe calls: the limit is read before the fork.
void closeDescriptorsAbove2(int keep, int limit)
{
#ifdef Q_OS_LINUX
    if ((keep == 3 || ::close_range(3, unsigned(keep) - 1, 0) == 0) && ::close_range(unsigned(keep) + 1, ~0U, 0) == 0)
        return; // else an older kernel: one by one
#endif
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

void report(int fd, char kind, int value)
{
    const Report record{kind, value};
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

int descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1'048'576)
        return 1'048'576;
    return int(limit.rlim_cur);
}

} // namespace

namespace DetachedProcess {

bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
           QString *error, qint64 *pid)
{
    const auto fail = [error](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };

    // Everything the children need, made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argumentBytes{path};
    for (const QString &argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int limit = descriptorLimit();

    int channel[2];
    if (makePipe(channel) != 0)
        return fail(errno);

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return fail(code);
    }
    if (middle == 0) {
        // A session of its own, and the program a child of the system once this one has gone.
        ::close(channel[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report(channel[1], 'e', errno);
            ::_exit(1);
        }
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            // The channel closes itself on exec: its end tells the caller that the program runs.
            closeDescriptorsAbove2(channel[1], limit);
            ::execve(argv[0], argv.data(), envp.data());
            report(channel[1], 'e', errno);
            ::_exit(127);
        }
        report(channel[1], 'p', int(child));
        ::_exit(0);
    }

    ::close(channel[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = 0;
    int failure = 0;
    Report record{};
    for (;;) {
        const ssize_t got = ::read(channel[0], &record, sizeof record);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof record))
            break; // the end: every writer has exec'd or exited
        if (record.kind == 'p')
            started = pid_t(record.value);
        else if (record.kind == 'e' && failure == 0)
            failure = record.value;
    }
    ::close(channel[0]);
    if (failure != 0)
        return fail(failure);
    if (started <= 0)
        return fail(ECHILD);
    if (pid)
        *pid = started;
    return true;
}

} // namespace DetachedProcess
