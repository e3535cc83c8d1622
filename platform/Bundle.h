#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The running application's bundle: "<name>.app/Contents/MacOS/<executable>" on every platform.
namespace Bundle {

// Two levels above the executable's folder.
QString bundlePath();
QString infoPlistPath();
QString resourcesPath();

// The <string> value that follows <key>key</key> in the top-level dict of an XML property list.
// Absent when the document is malformed, the key is missing or its value is not a string.
std::optional<QString> plistString(const QByteArray &xml, const QString &key);

// Reads the file afresh each call; on macOS the main bundle's information dictionary instead.
std::optional<QString> infoString(const QString &key);

} // namespace Bundle
