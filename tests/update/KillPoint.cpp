// Preloaded into the apply script and everything it starts (LD_PRELOAD): numbers each call that
// changes the file system, and each program start, across all those processes, before and after
// the call. With QUELMARI_KILL_AT=n the n-th such moment kills the whole process group with
// SIGKILL, as a power cut would stop it there. Every moment is noted in QUELMARI_KILL_LOG as
// "<n> <program> <call> <path>", the kill as "kill <n>". Raw system calls only, so that its own
// bookkeeping is never counted. A pause and a look at the process table are no moments: the
// script's waits run sleep and ps as often as the timing of the run has them, they change
// nothing, and the numbering must stay the same from run to run.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char *program_invocation_short_name;

namespace {

int appendTo(const char *path)
{
    return path ? int(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) : -1;
}

bool isPoll(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : path;
    return path && (std::strcmp(name, "sleep") == 0 || std::strcmp(name, "ps") == 0);
}

void moment(const char *call, const char *path)
{
    if (isPoll(program_invocation_short_name))
        return;
    const int saved = errno;
    const int counter = appendTo(getenv("QUELMARI_KILL_COUNTER"));
    if (counter < 0) {
        errno = saved;
        return;
    }
    // The offset after an O_APPEND write is where this very write ended, even when processes
    // running side by side (the script, the new version it watches) append at once; the file's
    // size, read after, may already count the other one's byte.
    const long n = syscall(SYS_write, counter, "x", 1) == 1 ? long(syscall(SYS_lseek, counter, 0, SEEK_CUR)) : -1;
    syscall(SYS_close, counter);
    if (n < 0) {
        errno = saved;
        return;
    }

    char line[1024];
    const int length = std::snprintf(line, sizeof line, "%ld %s %s %s\n", n, program_invocation_short_name, call,
                                     path ? path : "-");
    const int log = appendTo(getenv("QUELMARI_KILL_LOG"));
    if (log >= 0) {
        syscall(SYS_write, log, line, length < int(sizeof line) ? length : int(sizeof line) - 1);
        const char *at = getenv("QUELMARI_KILL_AT");
        if (at && std::atol(at) == n) {
            const int killLength = std::snprintf(line, sizeof line, "kill %ld\n", n);
            syscall(SYS_write, log, line, killLength);
            syscall(SYS_close, log);
            syscall(SYS_kill, 0, SIGKILL);
        }
        syscall(SYS_close, log);
    }
    errno = saved;
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool writes(int flags)
{
    return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0;
}

} // namespace

#define AROUND(call, path, expression)                                                                 \
    do {                                                                                               \
        moment(call ":before", path);                                                                  \
        auto result = (expression);                                                                    \
        moment(call ":after", path);                                                                   \
        return result;                                                                                 \
    } while (0)

extern "C" {

int execve(const char *path, char *const argv[], char *const envp[])
{
    if (!isPoll(path))
        moment("execve", path);
    return real<int (*)(const char *, char *const[], char *const[])>("execve")(path, argv, envp);
}

int mkdir(const char *path, mode_t mode)
{
    AROUND("mkdir", path, real<int (*)(const char *, mode_t)>("mkdir")(path, mode));
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    AROUND("mkdirat", path, real<int (*)(int, const char *, mode_t)>("mkdirat")(dir, path, mode));
}

int rename(const char *from, const char *to)
{
    AROUND("rename", to, real<int (*)(const char *, const char *)>("rename")(from, to));
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    AROUND("renameat", to, real<int (*)(int, const char *, int, const char *)>("renameat")(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    AROUND("renameat2", to,
           real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2")(fromDir, from, toDir, to, flags));
}

int unlink(const char *path)
{
    AROUND("unlink", path, real<int (*)(const char *)>("unlink")(path));
}

int unlinkat(int dir, const char *path, int flags)
{
    AROUND("unlinkat", path, real<int (*)(int, const char *, int)>("unlinkat")(dir, path, flags));
}

int rmdir(const char *path)
{
    AROUND("rmdir", path, real<int (*)(const char *)>("rmdir")(path));
}

int chmod(const char *path, mode_t mode)
{
    AROUND("chmod", path, real<int (*)(const char *, mode_t)>("chmod")(path, mode));
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    AROUND("fchmodat", path, real<int (*)(int, const char *, mode_t, int)>("fchmodat")(dir, path, mode, flags));
}

int symlinkat(const char *target, int dir, const char *path)
{
    AROUND("symlinkat", path, real<int (*)(const char *, int, const char *)>("symlinkat")(target, dir, path));
}

int symlink(const char *target, const char *path)
{
    AROUND("symlink", path, real<int (*)(const char *, const char *)>("symlink")(target, path));
}

static mode_t modeArgument(int flags, va_list list)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(list, int)) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = modeArgument(flags, list);
    va_end(list);
    const auto call = real<int (*)(const char *, int, ...)>("open");
    if (!writes(flags))
        return call(path, flags, mode);
    AROUND("open", path, call(path, flags, mode));
}

int open64(const char *path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = modeArgument(flags, list);
    va_end(list);
    const auto call = real<int (*)(const char *, int, ...)>("open64");
    if (!writes(flags))
        return call(path, flags, mode);
    AROUND("open", path, call(path, flags, mode));
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = modeArgument(flags, list);
    va_end(list);
    const auto call = real<int (*)(int, const char *, int, ...)>("openat");
    if (!writes(flags))
        return call(dir, path, flags, mode);
    AROUND("openat", path, call(dir, path, flags, mode));
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = modeArgument(flags, list);
    va_end(list);
    const auto call = real<int (*)(int, const char *, int, ...)>("openat64");
    if (!writes(flags))
        return call(dir, path, flags, mode);
    AROUND("openat", path, call(dir, path, flags, mode));
}

} // extern "C"
