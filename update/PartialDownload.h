#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the updates folder keeps of a package download that broke, so that a later download of
// the same artifact can ask the server for the rest. One slot: the bytes received so far in a
// hidden file, and beside it a small JSON record of what they belong to. Neither name looks like
// a package, so nothing partial is ever listed, installed or moved to the Trash as one.
struct PartialDownload
{
    QString url;             // as requested
    QString sha256;          // the manifest's text, as given
    qint64 size = 0;         // the manifest's
    qint64 length = -1;      // the whole package as the server announced it; -1 when it did not
    QByteArray etag;         // a strong entity tag of the answer that began the file
    QByteArray lastModified; // its Last-Modified, the validator when there is no entity tag

    // The same artifact: same URL, same digest (as the manifest states digests), same size.
    bool isFor(const QString &url, const QString &sha256, qint64 size) const;
    // What If-Range carries: the entity tag, else the date; empty when the answer had neither.
    QByteArray validator() const;

    // Both files are directly in the updates folder.
    static QString dataPath(const QString &updatesDir);   // the bytes
    static QString recordPath(const QString &updatesDir); // this record
    // Nothing when there is no record or it cannot be read as one.
    // The record is read and written without following a link planted at its name.
    static std::optional<PartialDownload> read(const QString &updatesDir);
    bool write(const QString &updatesDir) const;
    // The bytes' file, opened for reading and writing (created when absent) without following a
    // link: anything but a regular file at the name is removed first. A descriptor for the
    // caller (close-on-exec), or -1 with the system's description in error.
    static int openData(const QString &updatesDir, QString *error = nullptr);
    // Removes the bytes and the record; what is not there is no failure.
    static void discard(const QString &updatesDir);
};

// "bytes FIRST-LAST/TOTAL" of a 206 answer; nothing for any other form.
struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);
