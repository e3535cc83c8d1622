#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

// SHA-256 of a whole file, read piece by piece so that a package of any size is never held in
// memory; a thread of its own reads the next pieces while the caller's hashes. Nothing when the
// file cannot be read or when cancelled becomes true on the way.
std::optional<QByteArray> sha256OfFile(const QString &path, const std::atomic_bool *cancelled = nullptr);

// The same, of an open file from where it stands to its end; the descriptor stays open.
std::optional<QByteArray> sha256OfDescriptor(int descriptor, const std::atomic_bool *cancelled = nullptr);

// True exactly when the file's digest, as 64 lower-case hex digits, equals expected with Unicode
// white space trimmed from both ends and letter case ignored. An empty expected (before trimming)
// and an unreadable file are refused. Blocks for as long as the file takes to read.
bool verifySha256(const QString &path, const QString &expected, const std::atomic_bool *cancelled = nullptr);

// True exactly when digest (32 bytes), as hex, equals expected as verifySha256 compares them.
bool sha256Matches(const QByteArray &digest, const QString &expected);

// SHA-256 of a stream of buffers, computed on a thread of its own while the caller goes on
// (writing the same buffers to a file, say). add() hands a buffer over without copying it; at
// most 1 MiB wait, and add() blocks beyond that, which holds the caller to the digest's pace,
// unless the stream reads back from the file what has no room (readBackFrom).
// One thread calls every member.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    // Starts again from no bytes.
    void reset();
    void add(const QByteArray &bytes);
    // The bytes added from now on are also in the file open at descriptor, each at its place in
    // the stream (the stream's first byte is the file's): add() then never waits, and what finds
    // no room in memory is read back from the file. The stream keeps its own descriptor of the
    // file until reset() or finish(); nothing when it has one already.
    void readBackFrom(int descriptor);
    bool readsBack() const;
    // Adds the first length bytes of a file, read piece by piece; false (and the stream is to be
    // reset) when the file is shorter, cannot be read, or cancelled becomes true.
    bool addFile(const QString &path, qint64 length, const std::atomic_bool *cancelled = nullptr);
    // Bytes added since the last reset.
    qint64 size() const { return m_size; }
    // Waits for every buffer added, then the 32 digest bytes of them; nothing when the digest
    // failed. The stream then starts again from no bytes.
    std::optional<QByteArray> finish();

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
    qint64 m_size = 0;
};
