#include "update/BundleDelta.h"

#include "platform/FileTree.h"

#include <QFile>

#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if defined(__APPLE__)
#include <sys/clonefile.h>
#endif

#include "platform/LogicOnly.h"

namespace BundleDelta {

namespace {

// The file's layout is in docs/delta-format.md; what is written here must stay what it says.
constexpr char magic[8] = {'Q', 'M', 'D', 'E', 'L', 'T', 'A', '\n'};
constexpr quint32 formatVersion = 1;
constexpr qsizetype digestBytes = 32;
constexpr qsizetype headerBytes = 8 + 4 + 4 + digestBytes + digestBytes + 8 + 8;
constexpr quint32 maxPathBytes = 4096;
constexpr quint64 maxEntries = 10'000'000;
constexpr size_t ioChunk = 1 << 20;
// Files are hashed on this many threads at most; more would contend for the disk.
constexpr size_t hashThreads = 4;

// A patch needs the old file in memory (mapped) and a window as large as the bigger of the two;
// above this a changed file is sent whole, compressed, so a client never maps more than this.
constexpr qint64 patchLimit = qint64(512) << 20;
// Compression levels chosen by measurement (docs/delta-format.md): 19 makes the smallest patches
// of an executable at a few MB/s, which the publisher's machine pays once.
constexpr int patchLevel = 19;
constexpr int addedLevel = 19;
// Frames of added content never need a larger window than this to decode.
constexpr int addedWindowLogMax = 27;
// Threads that compress a frame on the publisher's machine; the frame does not depend on them.
constexpr int compressWorkers = 4;

enum class Type : quint8 { Directory = 'd', File = 'f', Link = 'l' };
enum class Op : quint8 { Same = 's', Added = 'a', Patch = 'p' };

struct Node
{
    Type type = Type::File;
    quint32 mode = 0;
    qint64 size = 0;
    QByteArray digest;  // files: SHA-256 of the content
    std::string target; // links
};

using Listing = std::map<std::string, Node>; // byte order of the relative path

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

struct CloseDir
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

QString sysError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString shown(const std::string &path)
{
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

std::string join(const std::string &root, const std::string &relative)
{
    return relative.empty() ? root : root + '/' + relative;
}

class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }
    void add(const void *data, size_t length)
    {
        if (m_ok && length > 0)
            m_ok = EVP_DigestUpdate(m_context.get(), data, length) == 1;
    }
    void add(const std::string &bytes) { add(bytes.data(), bytes.size()); }
    std::optional<QByteArray> finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1 || length != digestBytes)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char *>(digest), int(length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_ok = false;
};

// Reads fd from where it stands to its end into the digest; false on a read error or cancel.
bool digestFd(int fd, Sha256 &sha, qint64 *length, const std::atomic_bool *cancelled)
{
#if defined(__linux__)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::vector<char> buffer(256 * 1024);
    qint64 total = 0;
    for (;;) {
        if (isCancelled(cancelled))
            return false;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        sha.add(buffer.data(), size_t(got));
        total += got;
    }
    if (length)
        *length = total;
    return true;
}

// Opens a regular file without following a link at its last component.
Fd openRegular(const std::string &path, struct stat *info)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && (::fstat(fd.get(), info) != 0 || !S_ISREG(info->st_mode)))
        fd.reset();
    return fd;
}

// The content digest of every file of the listing, on a few threads, the largest files first: a
// bundle is mostly a few large frameworks, and one SHA-256 runs at the speed of one core.
bool digestFiles(const std::string &root, Listing &listing, const std::atomic_bool *cancelled, QString *error)
{
    std::vector<std::pair<const std::string *, Node *>> files;
    for (auto &[path, node] : listing)
        if (node.type == Type::File)
            files.emplace_back(&path, &node);
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.second->size > b.second->size; });
    std::atomic_size_t next{0};
    std::atomic_bool failed{false};
    std::mutex errorLock;
    auto work = [&] {
        for (size_t i = next++; i < files.size() && !failed; i = next++) {
            const std::string path = join(root, *files[i].first);
            Node &node = *files[i].second;
            struct stat opened;
            const Fd fd = openRegular(path, &opened);
            Sha256 sha;
            qint64 length = 0;
            std::optional<QByteArray> digest;
            if (fd && digestFd(fd.get(), sha, &length, cancelled))
                digest = sha.finish();
            if (!digest) {
                const QString reason = sysError();
                failed = true;
                const std::lock_guard lock(errorLock);
                if (!isCancelled(cancelled) && error->isEmpty())
                    *error = QStringLiteral("cannot read the file %1: %2").arg(shown(path), reason);
                return;
            }
            // What was read is what counts: the file may have changed since it was listed.
            node.size = length;
            node.digest = *digest;
            node.mode = quint32(opened.st_mode & 07777);
        }
    };
    const size_t threads = std::min<size_t>(hashThreads, std::max<size_t>(1, files.size()));
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread &thread : pool)
        thread.join();
    return !failed && !isCancelled(cancelled);
}

// The tree under root, never following a link. Nothing (with *error) when something in it is
// neither a directory, a regular file nor a link, or cannot be read.
std::optional<Listing> listTree(const std::string &root, const std::atomic_bool *cancelled, QString *error)
{
    struct stat rootInfo;
    if (::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(shown(root));
        return std::nullopt;
    }
    Listing listing;
    std::vector<std::string> folders{std::string()};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const std::string folderPath = join(root, folder);
        std::unique_ptr<DIR, CloseDir> dir(::opendir(folderPath.c_str()));
        if (!dir) {
            *error = QStringLiteral("cannot read the folder %1: %2").arg(shown(folderPath), sysError());
            return std::nullopt;
        }
        for (;;) {
            if (isCancelled(cancelled))
                return std::nullopt;
            errno = 0;
            const dirent *item = ::readdir(dir.get());
            if (!item) {
                if (errno != 0) {
                    *error = QStringLiteral("cannot read the folder %1: %2").arg(shown(folderPath), sysError());
                    return std::nullopt;
                }
                break;
            }
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string relative = folder.empty() ? name : folder + '/' + name;
            const std::string path = join(root, relative);
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0) {
                *error = QStringLiteral("cannot read %1: %2").arg(shown(path), sysError());
                return std::nullopt;
            }
            Node node;
            node.mode = quint32(info.st_mode & 07777);
            if (S_ISDIR(info.st_mode)) {
                node.type = Type::Directory;
                folders.push_back(relative);
            } else if (S_ISLNK(info.st_mode)) {
                node.type = Type::Link;
                node.mode = 0; // a link's own mode means nothing on Linux and is not kept elsewhere
                std::string target(size_t(maxPathBytes) + 1, '\0');
                const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
                if (length < 0 || size_t(length) > maxPathBytes) {
                    *error = QStringLiteral("cannot read the link %1").arg(shown(path));
                    return std::nullopt;
                }
                target.resize(size_t(length));
                node.target = std::move(target);
            } else if (S_ISREG(info.st_mode)) {
                node.type = Type::File;
                node.size = info.st_size;
            } else {
                *error = QStringLiteral("%1 is neither a folder, a file nor a link").arg(shown(path));
                return std::nullopt;
            }
            listing.emplace(relative, std::move(node));
        }
    }
    if (!digestFiles(root, listing, cancelled, error))
        return std::nullopt;
    return listing;
}

// The tree digest: per entry in byte order of its path, "path\0type\0mode\0data\0" with the mode
// in octal and data the content digest in hex (files), the target (links) or nothing (folders).
// No field holds a NUL, so the records cannot be read two ways.
std::optional<QByteArray> digestOfListing(const Listing &listing)
{
    Sha256 sha;
    for (const auto &[path, node] : listing) {
        std::string record = path;
        record += '\0';
        record += char(node.type);
        record += '\0';
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", unsigned(node.mode));
        record += mode;
        record += '\0';
        if (node.type == Type::File)
            record += node.digest.toHex().toStdString();
        else if (node.type == Type::Link)
            record += node.target;
        record += '\0';
        sha.add(record);
    }
    return sha.finish();
}

// --- writing -----------------------------------------------------------------------------------

void putU8(std::string &out, quint8 value)
{
    out += char(value);
}

void putU32(std::string &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

void putU64(std::string &out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

void putBytes(std::string &out, const std::string &bytes)
{
    putU32(out, quint32(bytes.size()));
    out += bytes;
}

// A whole file, mapped read-only; empty files map to nothing.
class Mapped
{
public:
    Mapped() = default;
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    ~Mapped()
    {
        if (m_data && m_size > 0)
            ::munmap(m_data, size_t(m_size));
    }
    bool open(const std::string &path, qint64 expectedSize)
    {
        struct stat info;
        const Fd fd = openRegular(path, &info);
        if (!fd || info.st_size != expectedSize)
            return false;
        m_size = info.st_size;
        if (m_size == 0)
            return true;
        void *data = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED)
            return false;
        m_data = data;
        return true;
    }
    const void *data() const { return m_data; }
    qint64 size() const { return m_size; }

private:
    void *m_data = nullptr;
    qint64 m_size = 0;
};

int windowLogFor(qint64 bytes)
{
    int log = 10;
    while (log < 31 && (qint64(1) << log) < bytes)
        ++log;
    return log + 1;
}

bool setParameter(ZSTD_CCtx *context, ZSTD_cParameter parameter, int value)
{
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

bool writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        length -= size_t(put);
    }
    return true;
}

// Streams one zstd frame of content, with the old file as its reference (patch-from) or none,
// to fd at its current offset, or only counts its bytes when fd is -1; the frame's length.
std::optional<qint64> compressTo(int fd, const Mapped &content, const Mapped *reference, int level)
{
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context || !setParameter(context.get(), ZSTD_c_compressionLevel, level)
        || !setParameter(context.get(), ZSTD_c_checksumFlag, 0)
        || !setParameter(context.get(), ZSTD_c_contentSizeFlag, 1))
        return std::nullopt;
    // A libzstd built without threads refuses workers; it then compresses on this one.
    setParameter(context.get(), ZSTD_c_nbWorkers, compressWorkers);
    if (reference) {
        const int windowLog = windowLogFor(std::max(reference->size(), content.size()));
        if (!setParameter(context.get(), ZSTD_c_windowLog, windowLog)
            || !setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, windowLog > 27 ? 1 : 0))
            return std::nullopt;
        if (reference->size() > 0
            && ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), reference->data(), size_t(reference->size()))))
            return std::nullopt;
    } else if (!setParameter(context.get(), ZSTD_c_windowLog,
                             std::min(addedWindowLogMax, std::max(windowLogFor(content.size()) - 1, 10)))) {
        return std::nullopt;
    }
    if (ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), quint64(content.size()))))
        return std::nullopt;
    std::vector<char> output(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{content.size() ? content.data() : "", size_t(content.size()), 0};
    qint64 length = 0;
    for (;;) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left))
            return std::nullopt;
        if (fd >= 0 && !writeAll(fd, output.data(), out.pos))
            return std::nullopt;
        length += qint64(out.pos);
        if (left == 0)
            return length;
    }
}

// --- reading -----------------------------------------------------------------------------------

class Reader
{
public:
    explicit Reader(int fd, qint64 end) : m_fd(fd), m_end(end) { }
    qint64 position() const { return m_position; }
    qint64 left() const { return m_end - m_position; }
    bool bytes(char *data, qint64 length)
    {
        if (length < 0 || length > left())
            return false;
        while (length > 0) {
            if (m_bufferPos == m_buffer.size()) {
                m_buffer.resize(size_t(std::min<qint64>(qint64(ioChunk), m_end - m_bufferFill)));
                const ssize_t got = ::pread(m_fd, m_buffer.data(), m_buffer.size(), m_bufferFill);
                if (got <= 0)
                    return false;
                m_buffer.resize(size_t(got));
                m_bufferFill += got;
                m_bufferPos = 0;
            }
            const size_t take = std::min(size_t(length), m_buffer.size() - m_bufferPos);
            std::memcpy(data, m_buffer.data() + m_bufferPos, take);
            m_bufferPos += take;
            data += take;
            length -= qint64(take);
            m_position += qint64(take);
        }
        return true;
    }
    std::optional<quint8> u8()
    {
        char c;
        return bytes(&c, 1) ? std::optional<quint8>(quint8(c)) : std::nullopt;
    }
    std::optional<quint32> u32()
    {
        unsigned char b[4];
        if (!bytes(reinterpret_cast<char *>(b), 4))
            return std::nullopt;
        return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    }
    std::optional<quint64> u64()
    {
        unsigned char b[8];
        if (!bytes(reinterpret_cast<char *>(b), 8))
            return std::nullopt;
        quint64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | b[i];
        return value;
    }
    std::optional<std::string> string(quint32 limit)
    {
        const std::optional<quint32> length = u32();
        if (!length || *length > limit)
            return std::nullopt;
        std::string text(*length, '\0');
        if (!bytes(text.data(), *length))
            return std::nullopt;
        return text;
    }
    std::optional<QByteArray> digest()
    {
        QByteArray value(digestBytes, '\0');
        return bytes(value.data(), digestBytes) ? std::optional<QByteArray>(value) : std::nullopt;
    }

private:
    int m_fd;
    qint64 m_end;
    qint64 m_position = 0;
    std::vector<char> m_buffer;
    size_t m_bufferPos = 0;
    qint64 m_bufferFill = 0;
};

struct Header
{
    QByteArray baseDigest;
    QByteArray targetDigest;
    quint64 entries = 0;
    quint64 targetBytes = 0;
};

// Checks the digest that closes the file over everything before it, then reads the header.
std::optional<Header> readHeader(int fd, qint64 fileSize, Reader &reader, QString *error,
                                 const std::atomic_bool *cancelled)
{
    if (fileSize < headerBytes + digestBytes) {
        *error = QStringLiteral("too short for a delta");
        return std::nullopt;
    }
    Sha256 sha;
    std::vector<char> buffer(ioChunk);
    qint64 offset = 0;
    const qint64 body = fileSize - digestBytes;
    while (offset < body) {
        if (isCancelled(cancelled))
            return std::nullopt;
        const ssize_t got = ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), body - offset)),
                                    offset);
        if (got <= 0) {
            *error = QStringLiteral("cannot read the delta");
            return std::nullopt;
        }
        sha.add(buffer.data(), size_t(got));
        offset += got;
    }
    QByteArray closing(digestBytes, '\0');
    if (::pread(fd, closing.data(), digestBytes, body) != digestBytes || sha.finish() != closing) {
        *error = QStringLiteral("the delta's closing digest does not match its content");
        return std::nullopt;
    }
    char start[8];
    if (!reader.bytes(start, 8) || std::memcmp(start, magic, 8) != 0) {
        *error = QStringLiteral("not a delta");
        return std::nullopt;
    }
    const std::optional<quint32> version = reader.u32();
    const std::optional<quint32> flags = reader.u32();
    if (!version || *version != formatVersion || !flags || *flags != 0) {
        *error = QStringLiteral("a delta of another format version");
        return std::nullopt;
    }
    Header header;
    const auto base = reader.digest();
    const auto target = reader.digest();
    const auto entries = reader.u64();
    const auto targetBytes = reader.u64();
    if (!base || !target || !entries || !targetBytes || *entries > maxEntries
        || *targetBytes > quint64(std::numeric_limits<qint64>::max())) {
        *error = QStringLiteral("a damaged delta header");
        return std::nullopt;
    }
    return Header{*base, *target, *entries, *targetBytes};
}

// A relative path the delta may name: no leading or doubled "/", no "." or ".." component, no NUL.
bool isCleanPath(const std::string &path)
{
    if (path.empty() || path.size() > maxPathBytes || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A link may lead up only by leading ".." components, no further than its own folder's depth,
// then down by names ("." and empty ones stay in place): resolved from the real folders the delta made, it stays in the tree
// whatever other links it passes through.
bool isContainedLink(const std::string &linkPath, const std::string &target)
{
    if (target.empty() || target.size() > maxPathBytes || target.front() == '/'
        || target.find('\0') != std::string::npos)
        return false;
    const std::string folder = parentOf(linkPath);
    const size_t depth = folder.empty() ? 0 : size_t(std::count(folder.begin(), folder.end(), '/')) + 1;
    size_t ups = 0;
    bool down = false;
    size_t start = 0;
    for (;;) {
        const size_t end = target.find('/', start);
        const std::string component = target.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "..") {
            if (down || ++ups > depth)
                return false;
        } else if (component.empty() || component == ".") {
            // stays where it is
        } else {
            down = true;
        }
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Copies (or clones, where the file system shares blocks) source into a new file at target;
// the copy's bytes are not read into memory.
bool copyFile(int source, qint64 size, const std::string &target, const std::atomic_bool *cancelled)
{
#if defined(__APPLE__)
    if (::fclonefileat(source, AT_FDCWD, target.c_str(), 0) == 0)
        return true;
#endif
    const Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return false;
#if defined(__linux__)
    if (::ioctl(out.get(), FICLONE, source) == 0)
        return true;
    loff_t inOffset = 0;
    qint64 copied = 0;
    while (copied < size) {
        if (isCancelled(cancelled))
            return false;
        const ssize_t put = ::copy_file_range(source, &inOffset, out.get(), nullptr,
                                              size_t(std::min<qint64>(size - copied, qint64(64) << 20)), 0);
        if (put <= 0)
            break;
        copied += put;
    }
    if (copied == size)
        return true;
    if (::ftruncate(out.get(), 0) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0)
        return false;
#endif
    std::vector<char> buffer(ioChunk);
    qint64 offset = 0;
    while (offset < size) {
        if (isCancelled(cancelled))
            return false;
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got <= 0 || !writeAll(out.get(), buffer.data(), size_t(got)))
            return false;
        offset += got;
    }
    return true;
}

struct ApplyState
{
    std::string base;
    std::string target;
    const Progress *progress = nullptr;
    const std::atomic_bool *cancelled = nullptr;
    qint64 done = 0;
    qint64 total = 0;

    void advance(qint64 bytes)
    {
        done += bytes;
        if (progress && *progress)
            (*progress)(done, total);
    }
};

struct Fault
{
    Failure failure;
    QString detail;
};

// Decompresses one frame of length bytes at the reader into out, with reference as its prefix
// when there is one; the bytes made are hashed and counted.
std::optional<Fault> inflate(Reader &reader, quint64 length, const Mapped *reference, qint64 expectedSize,
                             int out, Sha256 &sha, ApplyState &state)
{
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return Fault{Failure::Io, QStringLiteral("out of memory")};
    const int windowLogMax = reference ? windowLogFor(std::max(reference->size(), expectedSize)) : addedWindowLogMax;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLogMax)))
        return Fault{Failure::Io, QStringLiteral("zstd refuses the window")};
    if (reference && reference->size() > 0
        && ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference->data(), size_t(reference->size()))))
        return Fault{Failure::PatchFailed, QStringLiteral("zstd refuses the old file")};
    const Failure damaged = reference ? Failure::PatchFailed : Failure::UnreadableDelta;
    std::vector<char> input(ioChunk);
    std::vector<char> output(ZSTD_DStreamOutSize());
    quint64 left = length;
    qint64 made = 0;
    // What the decoder made: counted against the file's size, hashed, written.
    const auto keep = [&](size_t bytes) -> std::optional<Fault> {
        made += qint64(bytes);
        if (made > expectedSize)
            return Fault{damaged, QStringLiteral("a frame makes more bytes than its file holds")};
        sha.add(output.data(), bytes);
        if (!writeAll(out, output.data(), bytes))
            return Fault{Failure::Io, QStringLiteral("cannot write: ") + sysError()};
        state.advance(qint64(bytes));
        return std::nullopt;
    };
    size_t hint = 1;
    while (left > 0) {
        if (isCancelled(state.cancelled))
            return Fault{Failure::Cancelled, {}};
        const size_t take = size_t(std::min<quint64>(left, input.size()));
        if (!reader.bytes(input.data(), qint64(take)))
            return Fault{Failure::UnreadableDelta, QStringLiteral("the delta ends inside a frame")};
        left -= take;
        ZSTD_inBuffer in{input.data(), take, 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer outBuffer{output.data(), output.size(), 0};
            hint = ZSTD_decompressStream(context.get(), &outBuffer, &in);
            if (ZSTD_isError(hint))
                return Fault{damaged, QStringLiteral("zstd: ") + QString::fromLatin1(ZSTD_getErrorName(hint))};
            if (std::optional<Fault> fault = keep(outBuffer.pos))
                return fault;
            if (hint == 0 && in.pos < in.size)
                return Fault{damaged, QStringLiteral("bytes after a frame's end")};
        }
    }
    // The last input may leave output inside the decoder.
    while (hint != 0) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        ZSTD_outBuffer outBuffer{output.data(), output.size(), 0};
        hint = ZSTD_decompressStream(context.get(), &outBuffer, &in);
        if (ZSTD_isError(hint))
            return Fault{damaged, QStringLiteral("zstd: ") + QString::fromLatin1(ZSTD_getErrorName(hint))};
        if (outBuffer.pos == 0 && hint != 0)
            return Fault{damaged, QStringLiteral("a frame is cut short")};
        if (std::optional<Fault> fault = keep(outBuffer.pos))
            return fault;
    }
    if (made != expectedSize)
        return Fault{damaged, QStringLiteral("a frame makes fewer bytes than its file holds")};
    return std::nullopt;
}

// The old file a "same" or "patch" entry names: in the base as listed, a regular file. The base
// has the delta's base digest by now, so a delta naming anything else is itself wrong.
std::optional<Fault> checkOld(const Listing &base, const std::string &oldPath)
{
    if (!isCleanPath(oldPath))
        return Fault{Failure::UnreadableDelta, QStringLiteral("an old path that is not clean")};
    const auto found = base.find(oldPath);
    if (found == base.end() || found->second.type != Type::File)
        return Fault{Failure::UnreadableDelta, QStringLiteral("%1 is not a file of the base").arg(shown(oldPath))};
    return std::nullopt;
}

std::optional<Fault> applyEntries(ApplyState &state, Reader &reader, const Header &header, const Listing &base,
                                  std::vector<std::pair<std::string, quint32>> &folderModes)
{
    std::string previous;
    std::unordered_map<std::string, bool> folders{{std::string(), true}};
    quint64 fileBytes = 0;
    for (quint64 index = 0; index < header.entries; ++index) {
        if (isCancelled(state.cancelled))
            return Fault{Failure::Cancelled, {}};
        const std::optional<std::string> path = reader.string(maxPathBytes);
        const std::optional<quint8> type = reader.u8();
        const std::optional<quint32> mode = reader.u32();
        if (!path || !type || !mode)
            return Fault{Failure::UnreadableDelta, QStringLiteral("the delta ends inside an entry")};
        if (!isCleanPath(*path) || (index > 0 && *path <= previous) || *mode > 07777)
            return Fault{Failure::UnreadableDelta, QStringLiteral("an entry out of order or with a bad path")};
        if (!folders.count(parentOf(*path)))
            return Fault{Failure::UnreadableDelta, QStringLiteral("%1 is not inside a folder of the delta").arg(shown(*path))};
        previous = *path;
        const std::string where = join(state.target, *path);
        switch (Type(*type)) {
        case Type::Directory:
            if (::mkdir(where.c_str(), 0700) != 0)
                return Fault{Failure::Io, QStringLiteral("cannot make %1: %2").arg(shown(where), sysError())};
            folders.emplace(*path, true);
            folderModes.emplace_back(where, *mode);
            break;
        case Type::Link: {
            const std::optional<std::string> target = reader.string(maxPathBytes);
            if (!target || *mode != 0 || !isContainedLink(*path, *target))
                return Fault{Failure::UnreadableDelta, QStringLiteral("the link %1 leads outside the bundle").arg(shown(*path))};
            if (::symlink(target->c_str(), where.c_str()) != 0)
                return Fault{Failure::Io, QStringLiteral("cannot make the link %1: %2").arg(shown(where), sysError())};
            break;
        }
        case Type::File: {
            const std::optional<quint64> size = reader.u64();
            const std::optional<QByteArray> digest = reader.digest();
            const std::optional<quint8> op = reader.u8();
            if (!size || !digest || !op || *size > quint64(std::numeric_limits<qint64>::max())
                || *size > header.targetBytes - fileBytes)
                return Fault{Failure::UnreadableDelta, QStringLiteral("the delta ends inside an entry")};
            fileBytes += *size;
            if (Op(*op) == Op::Same) {
                const std::optional<std::string> oldPath = reader.string(maxPathBytes);
                if (!oldPath)
                    return Fault{Failure::UnreadableDelta, QStringLiteral("the delta ends inside an entry")};
                if (const auto fault = checkOld(base, *oldPath))
                    return fault;
                const Node &old = base.at(*oldPath);
                if (old.digest != *digest || old.size != qint64(*size))
                    return Fault{Failure::UnreadableDelta, QStringLiteral("%1 is not the file the delta expects").arg(shown(*oldPath))};
                struct stat info;
                const Fd source = openRegular(join(state.base, *oldPath), &info);
                if (!source || info.st_size != old.size)
                    return Fault{Failure::BaseMismatch, QStringLiteral("%1 changed").arg(shown(*oldPath))};
                if (!copyFile(source.get(), old.size, where, state.cancelled))
                    return isCancelled(state.cancelled) ? Fault{Failure::Cancelled, {}}
                                                        : Fault{Failure::Io, QStringLiteral("cannot copy to %1: %2").arg(shown(where), sysError())};
                if (::chmod(where.c_str(), mode_t(*mode)) != 0)
                    return Fault{Failure::Io, QStringLiteral("cannot set the mode of %1").arg(shown(where))};
                state.advance(old.size);
                break;
            }
            if (Op(*op) != Op::Added && Op(*op) != Op::Patch)
                return Fault{Failure::UnreadableDelta, QStringLiteral("an entry of an unknown kind")};
            Mapped old;
            if (Op(*op) == Op::Patch) {
                const std::optional<std::string> oldPath = reader.string(maxPathBytes);
                if (!oldPath)
                    return Fault{Failure::UnreadableDelta, QStringLiteral("the delta ends inside an entry")};
                if (const auto fault = checkOld(base, *oldPath))
                    return fault;
                const Node &oldNode = base.at(*oldPath);
                if (oldNode.size > patchLimit || qint64(*size) > patchLimit)
                    return Fault{Failure::UnreadableDelta, QStringLiteral("a patch of a file larger than allowed")};
                if (!old.open(join(state.base, *oldPath), oldNode.size))
                    return Fault{Failure::BaseMismatch, QStringLiteral("cannot map %1").arg(shown(*oldPath))};
            }
            const std::optional<quint64> length = reader.u64();
            if (!length || *length > quint64(reader.left()))
                return Fault{Failure::UnreadableDelta, QStringLiteral("a frame longer than the delta")};
            const Fd out(::open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out)
                return Fault{Failure::Io, QStringLiteral("cannot make %1: %2").arg(shown(where), sysError())};
            Sha256 sha;
            if (const auto fault = inflate(reader, *length, Op(*op) == Op::Patch ? &old : nullptr, qint64(*size),
                                           out.get(), sha, state))
                return fault;
            if (sha.finish() != *digest)
                return Fault{Op(*op) == Op::Patch ? Failure::PatchFailed : Failure::UnreadableDelta,
                             QStringLiteral("%1 does not have its digest").arg(shown(*path))};
            if (::fchmod(out.get(), mode_t(*mode)) != 0)
                return Fault{Failure::Io, QStringLiteral("cannot set the mode of %1").arg(shown(where))};
            break;
        }
        default:
            return Fault{Failure::UnreadableDelta, QStringLiteral("an entry of an unknown type")};
        }
    }
    if (reader.left() != digestBytes)
        return Fault{Failure::UnreadableDelta, QStringLiteral("bytes after the last entry")};
    // The progress total is the header's word for the files' bytes; it must be the truth.
    if (fileBytes != header.targetBytes)
        return Fault{Failure::UnreadableDelta, QStringLiteral("the header's byte count is not the files'")};
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> treeDigest(const QString &bundlePath, const std::atomic_bool *cancelled)
{
    QString ignored;
    const std::optional<Listing> listing = listTree(QFile::encodeName(bundlePath).toStdString(), cancelled, &ignored);
    if (!listing)
        return std::nullopt;
    return digestOfListing(*listing);
}

Created create(const QString &oldBundle, const QString &newBundle, const QString &outFile)
{
    Created created;
    const std::string oldRoot = QFile::encodeName(oldBundle).toStdString();
    const std::string newRoot = QFile::encodeName(newBundle).toStdString();
    const std::optional<Listing> oldTree = listTree(oldRoot, nullptr, &created.error);
    if (!oldTree)
        return created;
    const std::optional<Listing> newTree = listTree(newRoot, nullptr, &created.error);
    if (!newTree)
        return created;
    for (const auto &[path, node] : *newTree) {
        if (node.type == Type::Link && !isContainedLink(path, node.target)) {
            created.error = QStringLiteral("the link %1 in %2 leads outside the bundle (to %3)")
                                .arg(shown(path), newBundle, shown(node.target));
            return created;
        }
    }
    const auto baseDigest = digestOfListing(*oldTree);
    const auto targetDigest = digestOfListing(*newTree);
    if (!baseDigest || !targetDigest) {
        created.error = QStringLiteral("cannot compute a digest");
        return created;
    }
    created.baseTreeDigest = *baseDigest;
    created.targetTreeDigest = *targetDigest;

    // A file with the same content anywhere in the old tree is taken from there: moved and
    // copied files cost a path. The file at the same path is preferred.
    std::unordered_map<std::string, std::string> oldByDigest;
    for (const auto &[path, node] : *oldTree)
        if (node.type == Type::File)
            oldByDigest.emplace(node.digest.toStdString(), path);

    const QByteArray temporaryName = QFile::encodeName(outFile + QStringLiteral(".part"));
    const Fd out(::open(temporaryName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
        created.error = QStringLiteral("cannot write %1: %2").arg(outFile, sysError());
        return created;
    }
    auto failWith = [&](const QString &message) {
        ::unlink(temporaryName.constData());
        created.error = message;
        return created;
    };

    qint64 targetBytes = 0;
    for (const auto &[path, node] : *newTree)
        if (node.type == Type::File)
            targetBytes += node.size;
    std::string header(magic, sizeof magic);
    putU32(header, formatVersion);
    putU32(header, 0);
    header += created.baseTreeDigest.toStdString();
    header += created.targetTreeDigest.toStdString();
    putU64(header, newTree->size());
    putU64(header, quint64(targetBytes));
    const QString cannotWrite = QStringLiteral("cannot write %1: ").arg(outFile);
    if (!writeAll(out.get(), header.data(), header.size()))
        return failWith(cannotWrite + sysError());

    for (const auto &[path, node] : *newTree) {
        std::string entry;
        putBytes(entry, path);
        putU8(entry, quint8(node.type));
        putU32(entry, node.mode);
        if (node.type == Type::Link)
            putBytes(entry, node.target);
        if (node.type != Type::File) {
            if (!writeAll(out.get(), entry.data(), entry.size()))
                return failWith(cannotWrite + sysError());
            continue;
        }
        putU64(entry, quint64(node.size));
        entry += node.digest.toStdString();
        const auto atPath = oldTree->find(path);
        const bool samePath = atPath != oldTree->end() && atPath->second.type == Type::File;
        std::string source;
        if (samePath && atPath->second.digest == node.digest)
            source = path;
        else if (const auto moved = oldByDigest.find(node.digest.toStdString()); moved != oldByDigest.end())
            source = moved->second;
        if (!source.empty()) {
            putU8(entry, quint8(Op::Same));
            putBytes(entry, source);
            if (!writeAll(out.get(), entry.data(), entry.size()))
                return failWith(cannotWrite + sysError());
            continue;
        }
        const std::string newPath = join(newRoot, path);
        Mapped content;
        if (!content.open(newPath, node.size))
            return failWith(QStringLiteral("%1 changed while the delta was made").arg(shown(newPath)));
        Sha256 check;
        check.add(content.data(), size_t(content.size()));
        if (check.finish() != node.digest)
            return failWith(QStringLiteral("%1 changed while the delta was made").arg(shown(newPath)));
        Mapped reference;
        const bool patchable = samePath && node.size <= patchLimit && atPath->second.size <= patchLimit;
        if (patchable && !reference.open(join(oldRoot, path), atPath->second.size))
            return failWith(QStringLiteral("%1 changed while the delta was made").arg(shown(join(oldRoot, path))));
        // A patch well below the file's size is kept without trying the content alone: that can
        // only win when most of the file is new.
        bool patched = false;
        if (patchable) {
            const std::optional<qint64> patch = compressTo(-1, content, &reference, patchLevel);
            patched = patch && (*patch < node.size / 8 || [&] {
                const std::optional<qint64> alone = compressTo(-1, content, nullptr, addedLevel);
                return !alone || *patch < *alone;
            }());
        }
        putU8(entry, quint8(patched ? Op::Patch : Op::Added));
        if (patched)
            putBytes(entry, path);
        const off_t lengthAt = ::lseek(out.get(), 0, SEEK_CUR) + off_t(entry.size());
        putU64(entry, 0); // the frame's length, written once it is known
        if (!writeAll(out.get(), entry.data(), entry.size()))
            return failWith(cannotWrite + sysError());
        const std::optional<qint64> length = compressTo(out.get(), content, patched ? &reference : nullptr,
                                                        patched ? patchLevel : addedLevel);
        if (!length)
            return failWith(QStringLiteral("zstd could not compress %1, or ").arg(shown(path)) + cannotWrite + sysError());
        std::string lengthBytes;
        putU64(lengthBytes, quint64(*length));
        if (::pwrite(out.get(), lengthBytes.data(), lengthBytes.size(), lengthAt) != ssize_t(lengthBytes.size()))
            return failWith(cannotWrite + sysError());
    }
    // The closing digest over what is on disk, read back.
    Sha256 whole;
    if (::lseek(out.get(), 0, SEEK_SET) != 0 || !digestFd(out.get(), whole, nullptr, nullptr))
        return failWith(cannotWrite + sysError());
    const std::optional<QByteArray> closing = whole.finish();
    if (!closing || !writeAll(out.get(), closing->constData(), size_t(closing->size())) || ::fsync(out.get()) != 0)
        return failWith(cannotWrite + sysError());
    struct stat info;
    if (::fstat(out.get(), &info) != 0
        || ::rename(temporaryName.constData(), QFile::encodeName(outFile).constData()) != 0)
        return failWith(QStringLiteral("cannot write %1: %2").arg(outFile, sysError()));
    created.size = info.st_size;
    created.ok = true;
    return created;
}

Described describe(const QString &deltaFile)
{
    Described described;
    const Fd fd(::open(QFile::encodeName(deltaFile).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        described.error = QStringLiteral("cannot read %1 as a file").arg(deltaFile);
        return described;
    }
    Reader reader(fd.get(), info.st_size);
    const std::optional<Header> header = readHeader(fd.get(), info.st_size, reader, &described.error, nullptr);
    if (!header)
        return described;
    described.ok = true;
    described.baseTreeDigest = header->baseDigest;
    described.targetTreeDigest = header->targetDigest;
    described.entries = qint64(header->entries);
    described.targetBytes = qint64(header->targetBytes);
    described.size = info.st_size;
    return described;
}

Applied apply(const QString &baseBundle, const QString &deltaFile, const QString &targetBundle,
              const Progress &progress, const std::atomic_bool *cancelled)
{
    ApplyState state;
    state.base = QFile::encodeName(baseBundle).toStdString();
    state.target = QFile::encodeName(targetBundle).toStdString();
    state.progress = &progress;
    state.cancelled = cancelled;
    while (state.target.size() > 1 && state.target.back() == '/')
        state.target.pop_back();

    const Fd fd(::open(QFile::encodeName(deltaFile).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {Failure::UnreadableDelta, QStringLiteral("cannot open the delta: ") + sysError()};
    Reader reader(fd.get(), info.st_size);
    QString error;
    const std::optional<Header> header = readHeader(fd.get(), info.st_size, reader, &error, cancelled);
    if (isCancelled(cancelled))
        return {Failure::Cancelled, {}};
    if (!header)
        return {Failure::UnreadableDelta, error};
    state.total = qint64(header->targetBytes);

    const std::optional<Listing> base = listTree(state.base, cancelled, &error);
    if (isCancelled(cancelled))
        return {Failure::Cancelled, {}};
    if (!base)
        return {Failure::BaseMismatch, error};
    if (digestOfListing(*base) != header->baseDigest)
        return {Failure::BaseMismatch, QStringLiteral("the installed bundle is not the delta's base")};

    if (::mkdir(state.target.c_str(), 0700) != 0)
        return {Failure::Io, QStringLiteral("cannot make %1: %2").arg(targetBundle, sysError())};
    std::vector<std::pair<std::string, quint32>> folderModes;
    std::optional<Fault> fault = applyEntries(state, reader, *header, *base, folderModes);
    if (!fault) {
        // Deepest first, so a read-only folder is closed after everything in it is made.
        for (auto it = folderModes.rbegin(); it != folderModes.rend() && !fault; ++it)
            if (::chmod(it->first.c_str(), mode_t(it->second)) != 0)
                fault = Fault{Failure::Io, QStringLiteral("cannot set the mode of %1").arg(shown(it->first))};
        if (!fault && ::chmod(state.target.c_str(), 0755) != 0)
            fault = Fault{Failure::Io, QStringLiteral("cannot set the mode of %1").arg(targetBundle)};
    }
    if (!fault) {
        // What is on disk now is the authority, whatever the entries said on the way.
        const std::optional<QByteArray> built = treeDigest(targetBundle, cancelled);
        if (isCancelled(cancelled))
            fault = Fault{Failure::Cancelled, {}};
        else if (!built)
            fault = Fault{Failure::Io, QStringLiteral("cannot read the bundle built")};
        else if (*built != header->targetDigest)
            fault = Fault{Failure::TreeMismatch, QStringLiteral("the bundle built is not the delta's target")};
    }
    if (fault) {
        FileTree::removeTree(QFile::decodeName(state.target.c_str()));
        return {fault->failure, fault->detail};
    }
    return {};
}

} // namespace BundleDelta
