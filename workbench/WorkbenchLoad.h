#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineHttpRequest>
#include <optional>

// How the workbench is loaded: the local engine files, the user agent and the cloud request.
namespace WorkbenchLoad {

// The engine files live in "<resources>/web".
QString enginePagePath(const QString &resourcesDir);
QString engineScriptPath(const QString &resourcesDir);

// The file as text; nothing when it is missing, unreadable or not valid UTF-8.
std::optional<QString> readUtf8File(const QString &path);

// HTML loaded with a base URL travels as a data: URL, which the engine refuses above 2 MiB;
// a page that does not fit would leave the view blank, so it counts as missing.
bool fitsInlineLoad(const QString &html);

QString userAgent(const QString &version);

// The cloud workbench; bypassCache refetches it instead of answering from the HTTP cache.
QWebEngineHttpRequest cloudRequest(const QUrl &url, bool bypassCache);

} // namespace WorkbenchLoad
