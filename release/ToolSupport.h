#pragma once

#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <optional>

// What every command of quelmari-release shares: its two streams, its refusals and whole-file reads.
namespace ReleaseTool {

QTextStream &out();
QTextStream &err();

// Writes "quelmari-release: message" to standard error; returns the exit status 1. Control and
// format characters in the message are written as <U+001B>, never as themselves.
int fail(const QString &message);
// "quelmari-release: warning: message", written the same way; the command goes on.
void warn(const QString &message);

// C0, DEL, C1 and Unicode format (Cf) characters: the ones the client's package name rule refuses.
bool isControlOrFormat(char32_t c);
// The text with each of them written as <U+XXXX>.
QString escaped(const QString &text);
// "the control character U+001B" for the first of them in text, and its place (0-based, in
// characters); nothing when text holds none.
struct Unprintable
{
    QString description;
    qsizetype index = 0;
};
std::optional<Unprintable> firstControlOrFormat(const QString &text);

enum class FileKind {
    Any,     // also a pipe, as from <(command)
    Regular, // anything else is refused before it is opened, so a FIFO never holds the tool
};

// The whole file, refused when it cannot be read, is not of that kind, or holds more than limit bytes.
std::optional<QByteArray> readFile(const QString &path, QString *error, qint64 limit = 16 * 1024 * 1024,
                                   FileKind kind = FileKind::Any);

// Written beside path and renamed over it: a symbolic link at path is replaced, never written through.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace ReleaseTool
