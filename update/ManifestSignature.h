#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Signed release manifests. The publisher signs the manifest's exact bytes with Ed25519; the
// signature travels beside it, in "latest.json.sig", as base64 text. The build fixes the
// publisher's public key as base64 of its 32 raw bytes.
//
// Every function is pure and safe from any thread.
namespace ManifestSignature {

constexpr qsizetype publicKeyBytes = 32;
constexpr qsizetype signatureBytes = 64;

// The 32 raw key bytes of a public key text (standard base64, surrounding white space ignored);
// nothing when the text is not exactly that.
std::optional<QByteArray> decodePublicKey(const QByteArray &text);

// The 64 raw signature bytes of a signature file's content, by the same rules.
std::optional<QByteArray> decodeSignature(const QByteArray &text);

// True exactly when signatureFile holds a valid Ed25519 signature of all of manifest under
// publicKeyText. A malformed key or signature file is refused like a wrong one.
bool verify(const QByteArray &manifest, const QByteArray &signatureFile, const QByteArray &publicKeyText);

// The publisher's side.
struct KeyPair
{
    QByteArray privateKeyPem; // PKCS#8 PEM, unencrypted
    QByteArray publicKeyText; // as the build takes it
};
std::optional<KeyPair> generateKeyPair();

// The public key text of a private key in PEM form; nothing when it is not an Ed25519 key.
std::optional<QByteArray> publicKeyOf(const QByteArray &privateKeyPem);

// The signature file's content for manifest: base64 of the 64 signature bytes and a line feed.
// Nothing when privateKeyPem is not an Ed25519 private key.
std::optional<QByteArray> sign(const QByteArray &manifest, const QByteArray &privateKeyPem);

} // namespace ManifestSignature
