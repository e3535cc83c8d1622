// Building a bundle from a delta never crashes and never reaches past its target. The input is a
// delta file without its closing digest: the target appends the SHA-256 that closes it, so that
// changed bytes get past that check to the header and the entries (a wrong closing digest is
// refused before anything else is read; tst_bundledelta has those rows). The delta is applied
// against a small fixed base bundle (DeltaFuzzTrees.h) made once per process in a scratch folder
// that holds only base/, delta and, while it is checked, target/. After every apply():
//  - progress never goes back and never passes its total, which is the header's byte count;
//  - it succeeded only if describe() reads the header;
//  - on a failure nothing is at the target path;
//  - on success the target's tree digest is the one the header names, and every link in it,
//    resolved from where it stands, leads to a place inside the target;
//  - the base's tree digest is what it was, and the scratch folder holds nothing else.
// A header that names more than 1 MiB of files is only described: apply() writes up to that much
// (a few bytes of zstd frame make 128 kB), which would slow every input down, not find more.
// Any difference aborts.
#include "tests/fuzz/DeltaFuzzTrees.h"
#include "update/BundleDelta.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 appliedBytesLimit = qint64(1) << 20;

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_bundledelta: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (const std::unique_ptr<DIR, int (*)(DIR *)> dir{::opendir(folder.c_str()), &::closedir}) {
        while (const dirent *item = ::readdir(dir.get())) {
            const std::string name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Where a link leads: the longest beginning of its target, read from the link's folder, that
// exists resolves (through any links) inside root, and what is left of it, which does not exist,
// has no "..".
bool leadsInside(const std::string &root, const std::string &folder, const std::string &target)
{
    if (target.empty() || target.front() == '/')
        return false;
    const std::vector<std::string> parts = components(target);
    for (size_t keep = parts.size() + 1; keep-- > 0;) {
        std::string prefix = folder;
        for (size_t i = 0; i < keep; ++i)
            prefix += '/' + parts[i];
        char resolved[PATH_MAX];
        if (!::realpath(prefix.c_str(), resolved))
            continue;
        const std::string real = resolved;
        if (real != root && real.compare(0, root.size() + 1, root + '/') != 0)
            return false;
        for (size_t i = keep; i < parts.size(); ++i)
            if (parts[i] == "..")
                return false;
        return true;
    }
    return false; // not even the link's own folder resolves
}

// Every link under folder (a real path inside root) leads inside root.
void checkLinks(const std::string &root, const std::string &folder)
{
    for (const std::string &name : namesIn(folder)) {
        const std::string path = folder + '/' + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            fail("an entry of the target cannot be read", QString::fromStdString(path));
        if (S_ISDIR(info.st_mode)) {
            checkLinks(root, path);
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t length = ::readlink(path.c_str(), target, PATH_MAX);
            if (length < 0)
                fail("a link of the target cannot be read", QString::fromStdString(path));
            const std::string text(target, size_t(length));
            if (!leadsInside(root, folder, text))
                fail("a link of the target leads outside it", QString::fromStdString(path + " -> " + text));
        }
    }
}

// The scratch folder of this process: base/ made once, delta written for every input.
class Scratch
{
public:
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_bundledelta-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail("no scratch folder");
        char resolved[PATH_MAX];
        if (!::realpath(pattern.c_str(), resolved))
            fail("the scratch folder cannot be resolved");
        m_dir = resolved;
        if (!DeltaFuzz::makeTree(m_dir + "/base", DeltaFuzz::baseTree()))
            fail("the base bundle cannot be made");
        const std::optional<QByteArray> digest = BundleDelta::treeDigest(base());
        if (!digest)
            fail("the base bundle has no tree digest");
        m_baseDigest = *digest;
    }

    ~Scratch() { DeltaFuzz::removeTree(m_dir); }

    const std::string &dir() const { return m_dir; }
    QString base() const { return QString::fromStdString(m_dir + "/base"); }
    QString delta() const { return QString::fromStdString(m_dir + "/delta"); }
    std::string targetPath() const { return m_dir + "/target"; }
    const QByteArray &baseDigest() const { return m_baseDigest; }

    void writeDelta(const uint8_t *data, size_t size) const
    {
        const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
        const QByteArray bytes = body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
        const std::string path = m_dir + "/delta";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        if (!written)
            fail("the delta cannot be written");
    }

    // Nothing but base, delta and (when allowed) target, and the base as it was made.
    void checkUntouched(bool targetAllowed) const
    {
        std::set<std::string> expected{"base", "delta"};
        if (targetAllowed)
            expected.insert("target");
        const std::vector<std::string> names = namesIn(m_dir);
        const std::set<std::string> found(names.begin(), names.end());
        if (found != expected) {
            QString listed;
            for (const std::string &name : names)
                listed += QString::fromStdString(name) + u' ';
            fail("the scratch folder holds something it should not", listed);
        }
        if (BundleDelta::treeDigest(base()) != m_baseDigest)
            fail("the base bundle changed");
    }

private:
    std::string m_dir;
    QByteArray m_baseDigest;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Scratch scratch;
    scratch.writeDelta(data, size);
    const BundleDelta::Described described = BundleDelta::describe(scratch.delta());
    if (described.ok && described.targetBytes > appliedBytesLimit)
        return 0;

    const std::string target = scratch.targetPath();
    const QString targetName = QString::fromStdString(target);
    qint64 lastDone = 0;
    const BundleDelta::Applied applied = BundleDelta::apply(
        scratch.base(), scratch.delta(), targetName, [&](qint64 done, qint64 total) {
            if (!described.ok || total != described.targetBytes)
                fail("progress has another total than the header's byte count");
            if (done < lastDone || done > total)
                fail("progress went back or past its total",
                     QStringLiteral("%1 after %2 of %3").arg(done).arg(lastDone).arg(total));
            lastDone = done;
        });

    struct stat info;
    const bool targetThere = ::lstat(target.c_str(), &info) == 0;
    if (applied.failure == BundleDelta::Failure::None) {
        if (!described.ok)
            fail("a delta that describe() refuses was applied");
        if (!targetThere || !S_ISDIR(info.st_mode))
            fail("a success left no folder at the target");
        if (BundleDelta::treeDigest(targetName) != described.targetTreeDigest)
            fail("the tree built is not the one the header names");
        if (described.baseTreeDigest != scratch.baseDigest())
            fail("a delta for another base was applied");
        checkLinks(target, target);
    } else if (targetThere) {
        fail("a failure left something at the target", applied.detail);
    }
    scratch.checkUntouched(targetThere);
    DeltaFuzz::removeTree(target);
    return 0;
}
