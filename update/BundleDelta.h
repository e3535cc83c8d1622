#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <optional>

// A delta describes a new bundle as a tree over an old one: files unchanged, added, changed (a
// binary patch against the old file), removed, links and modes, with the tree digests of both
// ends. The publisher's tool makes one; the client builds the new bundle from the installed one
// and the delta in a staging folder while the old version still runs. Any thread; blocking.
namespace BundleDelta {

// SHA-256 over the tree at bundlePath: every entry in byte order of its relative path, with its
// type, mode, content digest (files) and target (links). Nothing when the tree cannot be read,
// holds something other than directories, regular files and links, or cancelled becomes true.
std::optional<QByteArray> treeDigest(const QString &bundlePath, const std::atomic_bool *cancelled = nullptr);

struct Created
{
    bool ok = false;
    QString error;              // why not, in English, for the publisher's terminal
    QByteArray baseTreeDigest;  // of oldBundle
    QByteArray targetTreeDigest; // of newBundle
    qint64 size = 0;            // bytes written to outFile
};

// Writes to outFile a delta that turns oldBundle into newBundle. Neither bundle is changed.
Created create(const QString &oldBundle, const QString &newBundle, const QString &outFile);

// What a delta file says of itself, once its closing digest matches: the publisher's tool reads
// it back before the delta goes into a manifest.
struct Described
{
    bool ok = false;
    QString error; // why not, in English
    QByteArray baseTreeDigest;
    QByteArray targetTreeDigest;
    qint64 entries = 0;     // entries of the target tree
    qint64 targetBytes = 0; // bytes of the target's files
    qint64 size = 0;        // of the delta file
};
Described describe(const QString &deltaFile);

enum class Failure {
    None,
    UnreadableDelta,   // not a delta, or a damaged one
    BaseMismatch,      // the installed bundle is not the tree the delta was made against
    PatchFailed,       // a patch did not apply, or a file it made has the wrong digest
    TreeMismatch,      // the tree built does not have the delta's target digest
    Io,                // reading or writing failed (space, rights)
    Cancelled,
};

struct Applied
{
    Failure failure = Failure::None;
    QString detail; // for the log only
};

// Progress in bytes of the new bundle written so far, out of its total.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Builds targetBundle, which must not exist, from baseBundle (only read) and deltaFile, and checks
// its tree digest. On any failure nothing is left at targetBundle.
Applied apply(const QString &baseBundle, const QString &deltaFile, const QString &targetBundle,
              const Progress &progress = {}, const std::atomic_bool *cancelled = nullptr);

} // namespace BundleDelta
