#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace CleanupFixture {

// A file of the given size (sparse), with its parent folders.
inline bool makeFile(const QString &path, qint64 size = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

// Entries under dir: "name=123" is a file of 123 bytes, "name/" a folder, "a/b=1" a file in a folder.
inline bool makeEntries(const QString &dir, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(dir + QLatin1Char('/') + entry))
                return false;
            continue;
        }
        const qsizetype equals = entry.lastIndexOf(QLatin1Char('='));
        const QString name = equals < 0 ? entry : entry.left(equals);
        const qint64 size = equals < 0 ? 0 : entry.mid(equals + 1).toLongLong();
        if (!makeFile(dir + QLatin1Char('/') + name, size))
            return false;
    }
    return true;
}

} // namespace CleanupFixture
