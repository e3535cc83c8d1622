// quelmari-preflight: the apply script's checks before the swap, run from the bundle that is
// being replaced (it links the application's libraries, which only the bundle carries).
//
//   quelmari-preflight verify FILE SHA256   FILE (not followed if a link) has that SHA-256
//   quelmari-preflight check APP VERSION    the staged bundle APP is VERSION and can start here
//   quelmari-preflight tree APP DIGEST      the bundle APP, built from a delta, has that tree digest
//                                           (BundleDelta::treeDigest, 64 hex digits)
//
// Exit status: 0 yes; 1 the digest differs or FILE (APP) cannot be read; 3 APP names no executable it
// has (or it is not executable); 4 APP is another version; 5 its executable cannot run on this
// machine; 64 wrong usage. One line on stderr says why.
#include "platform/CacheFile.h"
#include "update/BundleDelta.h"
#include "update/PackageDigest.h"
#include "update/StagedBundle.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {

QString argument(const char *text)
{
    return QString::fromLocal8Bit(text);
}

int verify(const char *file, const char *sha256)
{
    // The digest is 64 hex digits and nothing else; the script never hands on anything else.
    if (std::strlen(sha256) != 64 || std::strspn(sha256, "0123456789abcdefABCDEF") != 64) {
        std::fprintf(stderr, "quelmari-preflight: not a SHA-256: %s\n", sha256);
        return 64;
    }
    const int fd = CacheFile::openRegularNoFollow(argument(file));
    if (fd < 0) {
        std::fprintf(stderr, "quelmari-preflight: %s: not a regular file that can be read\n", file);
        return 1;
    }
    const std::optional<QByteArray> digest = sha256OfDescriptor(fd);
    ::close(fd);
    if (!digest || !sha256Matches(*digest, QString::fromLatin1(sha256))) {
        std::fprintf(stderr, "quelmari-preflight: %s: SHA-256 %s, expected %s\n", file,
                     digest ? digest->toHex().constData() : "unreadable", sha256);
        return 1;
    }
    return 0;
}

bool isDigest(const char *text)
{
    return std::strlen(text) == 64 && std::strspn(text, "0123456789abcdefABCDEF") == 64;
}

int tree(const char *app, const char *digest)
{
    if (!isDigest(digest)) {
        std::fprintf(stderr, "quelmari-preflight: not a tree digest: %s\n", digest);
        return 64;
    }
    const std::optional<QByteArray> found = BundleDelta::treeDigest(argument(app));
    if (!found || found->toHex() != QByteArray(digest).toLower()) {
        std::fprintf(stderr, "quelmari-preflight: %s: tree digest %s, expected %s\n", app,
                     found ? found->toHex().constData() : "unreadable", digest);
        return 1;
    }
    return 0;
}

int check(const char *app, const char *version)
{
    switch (StagedBundle::check(argument(app), argument(version), StagedBundle::Host::current())) {
    case StagedBundle::Verdict::Fits:
        return 0;
    case StagedBundle::Verdict::NoExecutable:
        std::fprintf(stderr, "quelmari-preflight: %s: no executable as Info.plist names it\n", app);
        return 3;
    case StagedBundle::Verdict::WrongVersion:
        std::fprintf(stderr, "quelmari-preflight: %s: not version %s\n", app, version);
        return 4;
    case StagedBundle::Verdict::WrongMachine:
        std::fprintf(stderr, "quelmari-preflight: %s: its executable cannot run on this machine\n", app);
        return 5;
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "verify") == 0)
        return verify(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "tree") == 0)
        return tree(argv[2], argv[3]);
    std::fprintf(stderr, "usage: quelmari-preflight verify FILE SHA256 | quelmari-preflight check APP VERSION"
                         " | quelmari-preflight tree APP DIGEST\n");
    return 64;
}
