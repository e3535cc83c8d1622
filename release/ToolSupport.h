#pragma once

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <optional>

// What every command of quelmari-release shares: its two streams, its refusals and whole-file reads.
namespace ReleaseTool {

QTextStream &out();
QTextStream &err();

// Writes "quelmari-release: message" to standard error; returns the exit status 1.
int fail(const QString &message);

// The whole file, refused when it cannot be read or holds more than limit bytes.
std::optional<QByteArray> readFile(const QString &path, QString *error, qint64 limit = 16 * 1024 * 1024);

} // namespace ReleaseTool
