#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What the shared and the per-system parts of BundleVersion use of each other.
namespace BundleVersion {

// Runs a tool to its end; its standard output, or nothing with *error set.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, QString *error);

// The version a property list names; empty with *error set (naming `where`) when it names none.
QString versionOfPlist(const QByteArray &plist, const QString &where, QString *error);

// A binary property list as XML, where the system has a tool for it; nothing elsewhere.
std::optional<QByteArray> xmlOfBinaryPlist(const QByteArray &plist);

} // namespace BundleVersion
