#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>

// SHA-256 of a whole file, read piece by piece so that a package of any size is never held in
// memory. Nothing when the file cannot be read or when cancelled becomes true on the way.
std::optional<QByteArray> sha256OfFile(const QString &path, const std::atomic_bool *cancelled = nullptr);

// True exactly when the file's digest, as 64 lower-case hex digits, equals expected with Unicode
// white space trimmed from both ends and letter case ignored. An empty expected (before trimming)
// and an unreadable file are refused. Blocks for as long as the file takes to read.
bool verifySha256(const QString &path, const QString &expected, const std::atomic_bool *cancelled = nullptr);
