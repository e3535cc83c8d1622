#pragma once

#include "CommandLine.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ReleaseTool {

// "sign": writes the signature file beside a manifest.
Command signCommand();

// The PEM of an Ed25519 private key as keygen writes it; refused when the file holds none.
std::optional<QByteArray> readPrivateKey(const QString &path, QString *error);

// The signature file for manifest, checked against the key's public half before it is written.
bool writeSignature(const QByteArray &manifest, const QByteArray &privateKey, const QString &path, QString *error);

// --expires-in DAYS and --expires TIME: until when a signed client accepts the manifest.
QList<QCommandLineOption> expiryOptions();
bool expiryGiven(const CommandLine &line);
// The expiry those options name, 30 days from now without them, as the manifest carries it;
// nothing when refused (not later than now, both given, not a time).
std::optional<QString> expiryOf(const CommandLine &line, QString *error);

} // namespace ReleaseTool
