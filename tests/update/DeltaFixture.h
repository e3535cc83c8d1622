#pragma once

#include "BundleFixture.h"
#include "update/BundleDelta.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>

#include <unistd.h>

// Two versions of a fixture bundle and the delta between them, for the delta road's tests.
namespace DeltaFixture {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray seeded(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// A bundle of BundleFixture's (it starts, and carries the build's preflight helper) of version,
// with resources that change between the two versions: one file patched, one added, one removed,
// one left alone, and a link among them.
inline bool makeVersion(const QString &bundle, const QString &version, bool newer)
{
    const QFileInfo info(bundle);
    if (!BundleFixture::makeBundle(info.absolutePath(), info.fileName(), newer ? QStringLiteral("new") : QStringLiteral("old")))
        return false;
    const QString contents = bundle + QStringLiteral("/Contents");
    // A delta carries no link out of its bundle: the helper is a copy, as in a built bundle.
    const QString helper = contents + QStringLiteral("/Helpers/quelmari-preflight");
    if (!QFile::remove(helper) || !QFile::copy(BundleFixture::preflightHelper(), helper))
        return false;
    QByteArray plist = readFile(contents + QStringLiteral("/Info.plist"));
    plist.replace(BundleFixture::fixtureVersion, version.toUtf8());
    QByteArray engine = seeded(400'000, 7);
    if (newer)
        engine.replace(150'000, 2'000, seeded(2'500, 8));
    return writeFile(contents + QStringLiteral("/Info.plist"), plist)
        && writeFile(contents + QStringLiteral("/Resources/engine.bin"), engine)
        && writeFile(contents + QStringLiteral("/Resources/same.bin"), seeded(100'000, 9))
        && writeFile(contents + (newer ? QStringLiteral("/Resources/added.txt") : QStringLiteral("/Resources/removed.txt")),
                     newer ? QByteArray("only in the new version\n") : QByteArray("only in the old version\n"))
        && QFile::link(QStringLiteral("engine.bin"), contents + QStringLiteral("/Resources/current"));
}

// The delta's header names the target tree's digest 48 bytes in; a digest of everything before
// it closes the file.
inline constexpr qsizetype targetDigestOffset = 8 + 4 + 4 + 32;

// The delta with its closing digest made again over what it holds now.
inline QByteArray resealed(QByteArray delta)
{
    delta.chop(32);
    return delta + QCryptographicHash::hash(delta, QCryptographicHash::Sha256);
}

inline QByteArray flippedAt(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes.at(at) ^ 0x5a);
    return bytes;
}

inline QByteArray linkTarget(const QString &path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QByteArray() : QByteArray(buffer, length);
}

// Every entry below root with the content of each file and the target of each link.
inline QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray value = info.isSymLink() ? "-> " + linkTarget(path)
            : info.isDir()                  ? QByteArray("/")
                                            : readFile(path);
        entries.insert(path.mid(root.size()), value + ' ' + QByteArray::number(int(info.permissions()), 16));
    }
    return entries;
}

// What lies beside bundle in its folder, hidden entries included.
inline QStringList beside(const QString &bundle)
{
    const QFileInfo info(bundle);
    QStringList names = QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(info.fileName());
    return names;
}

} // namespace DeltaFixture
