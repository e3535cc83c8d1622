#pragma once

#include <QString>
#include <QUrl>

// How the system reads files: hints that make a long sequential read faster where the system
// takes them, and the marks it leaves on them. One implementation per operating system.
namespace FileAccess {

// The open file `descriptor` is about to be read from start to end once.
void adviseSequentialRead(int descriptor);

// Removes the quarantine mark that macOS gives a file copied out of a downloaded image (the
// file itself, not a link's target); elsewhere there is none. Errors are ignored.
void removeQuarantine(const QString &path);

// Marks a file saved from the web as a download, as a browser marks its downloads: on macOS the
// quarantine that Gatekeeper checks when the file is first opened, with agentName as the
// program that saved it and sourceUrl (when not empty) as where it came from; elsewhere there is
// none. Errors are ignored.
void markDownloaded(const QString &path, const QUrl &sourceUrl, const QString &agentName);

} // namespace FileAccess
