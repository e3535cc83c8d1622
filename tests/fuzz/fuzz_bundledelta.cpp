// Building a bundle from a delta never crashes and never reaches past its target. The input is a
// flags byte, then a delta file without its closing digest: the target appends the SHA-256 that
// closes it, so that changed bytes get past that check to the header and the entries (a wrong
// closing digest is refused before anything else is read; tst_bundledelta has those rows). With
// bit 0 of the flags set, the header's target digest is first made the one the entries describe,
// read here from docs/delta-format.md, as a faulty tool that signs what it wrote would: a changed
// path, mode, link or kind then builds instead of failing at the last check, and what it built
// is checked. The delta is applied against a small fixed base bundle (DeltaFuzzTrees.h) made once
// per process in a scratch folder that holds only base/, delta and, while it is checked, target/.
// After every apply():
//  - progress never goes back and never passes its total, which is the header's byte count;
//  - it succeeded only if describe() reads the header;
//  - on a failure nothing is at the target path, and it is no tree mismatch when the header
//    names the tree the entries describe;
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
#include <QtEndian>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// The delta's own word for its tree, read without BundleDelta: the tree digest of the entries as
// listed (docs/delta-format.md), or nothing when they cannot be read to their end.
std::optional<QByteArray> treeOfEntries(const QByteArray &body)
{
    qsizetype at = 96;
    const auto take = [&](qsizetype length) -> std::optional<QByteArrayView> {
        if (length < 0 || length > body.size() - at)
            return std::nullopt;
        const QByteArrayView bytes = QByteArrayView(body).sliced(at, length);
        at += length;
        return bytes;
    };
    const auto number = [&](int bytes) -> std::optional<quint64> {
        const std::optional<QByteArrayView> raw = take(bytes);
        if (!raw)
            return std::nullopt;
        quint64 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | quint8(raw->at(i));
        return value;
    };
    const auto string = [&]() -> std::optional<QByteArrayView> {
        const std::optional<quint64> length = number(4);
        return length ? take(qsizetype(*length)) : std::nullopt;
    };
    const std::optional<quint64> entries = body.size() >= 96 ? std::optional<quint64>(qFromLittleEndian<quint64>(body.constData() + 80)) : std::nullopt;
    if (!entries)
        return std::nullopt;
    QCryptographicHash tree(QCryptographicHash::Sha256);
    for (quint64 i = 0; i < *entries; ++i) {
        const std::optional<QByteArrayView> path = string();
        const std::optional<QByteArrayView> type = take(1);
        const std::optional<quint64> mode = number(4);
        if (!path || !type || !mode)
            return std::nullopt;
        QByteArray data;
        if (type->at(0) == 'l') {
            const std::optional<QByteArrayView> target = string();
            if (!target)
                return std::nullopt;
            data = target->toByteArray();
        } else if (type->at(0) == 'f') {
            const std::optional<quint64> size = number(8);
            const std::optional<QByteArrayView> digest = take(32);
            const std::optional<QByteArrayView> op = take(1);
            if (!size || !digest || !op)
                return std::nullopt;
            data = digest->toByteArray().toHex();
            const char kind = op->at(0);
            if (kind != 's' && kind != 'a' && kind != 'p')
                return std::nullopt;
            if ((kind == 's' || kind == 'p') && !string())
                return std::nullopt;
            if (kind != 's') {
                const std::optional<quint64> length = number(8);
                if (!length || *length > quint64(body.size() - at) || !take(qsizetype(*length)))
                    return std::nullopt;
            }
        } else if (type->at(0) != 'd') {
            return std::nullopt;
        }
        tree.addData(*path);
        tree.addData(QByteArrayView("\0", 1));
        tree.addData(*type);
        tree.addData(QByteArrayView("\0", 1));
        tree.addData(QByteArray::number(*mode, 8));
        tree.addData(QByteArrayView("\0", 1));
        tree.addData(data);
        tree.addData(QByteArrayView("\0", 1));
    }
    return tree.result();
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

    void writeDelta(const QByteArray &body) const
    {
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
    if (size == 0)
        return 0;
    QByteArray body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    bool namesItsTree = false;
    if (data[0] & 1) {
        if (const std::optional<QByteArray> tree = treeOfEntries(body)) {
            body.replace(48, 32, *tree);
            namesItsTree = true;
        }
    }
    scratch.writeDelta(body);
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
    } else if (applied.failure == BundleDelta::Failure::TreeMismatch && namesItsTree) {
        fail("the tree built is not the one its entries describe", applied.detail);
    }
    scratch.checkUntouched(targetThere);
    DeltaFuzz::removeTree(target);
    return 0;
}
