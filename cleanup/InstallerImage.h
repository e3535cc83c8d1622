#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// One installer disk image found on disk (or named by an update's record).
struct InstallerImage
{
    QString path; // absolute, inside the folder it was listed in
    QString name; // last path component
    // Taken together with the listing; absent for a path that did not come from a listing,
    // whose size is then read when it is needed.
    std::optional<qint64> listedSize;
    // The path's bytes as listed, kept only when `path` does not encode back to them (a Linux
    // name that is not UTF-8): no QString can name such a file.
    QByteArray nativePath;

    friend bool operator==(const InstallerImage &, const InstallerImage &) = default;

    // An image known only by its path; a trailing slash does not hide the name.
    static InstallerImage atPath(const QString &path);
};
