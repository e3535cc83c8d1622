// quelmari-exchange FROM TO: puts the folder FROM at TO in one step. When TO exists the two are
// exchanged, so TO always names a whole folder (the other one is left at FROM); when it does
// not, FROM is renamed to TO. The apply script calls it; it has no other job.
//
// Exit status: 0 done; 2 this file system cannot exchange two paths (the caller falls back to
// two renames); 1 any other failure; 64 wrong usage. On failure one line on stderr says why.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifdef __APPLE__
// renamex_np and RENAME_SWAP come with <stdio.h>; APFS swaps, HFS+ does not.
static int exchangePaths(const char *from, const char *to)
{
    return renamex_np(from, to, RENAME_SWAP);
}
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
static int exchangePaths(const char *from, const char *to)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
#else
    return int(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE));
#endif
}
#endif

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quelmari-exchange FROM TO\n");
        return 64;
    }
    const char *from = argv[1];
    const char *to = argv[2];
    struct stat info {};
    const bool targetExists = lstat(to, &info) == 0;
    if (!targetExists && errno != ENOENT) {
        std::fprintf(stderr, "quelmari-exchange: %s: %s\n", to, std::strerror(errno));
        return 1;
    }
    if (targetExists ? exchangePaths(from, to) == 0 : std::rename(from, to) == 0)
        return 0;
    const int error = errno;
    std::fprintf(stderr, "quelmari-exchange: %s %s %s: %s\n", targetExists ? "cannot exchange" : "cannot rename",
                 from, to, std::strerror(error));
    const bool unsupported = error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
    return targetExists && unsupported ? 2 : 1;
}
