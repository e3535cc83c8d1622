#include "update/ManifestSignature.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/LogicOnly.h"

namespace ManifestSignature {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Strict base64 of exactly `bytes` bytes: no other characters, no missing or extra padding.
std::optional<QByteArray> decodeExactBase64(const QByteArray &text, qsizetype bytes)
{
    const QByteArray trimmed = text.trimmed();
    // Base64 of n bytes is 4 * ceil(n / 3) characters; checking the length first keeps a huge
    // body from being decoded at all.
    if (trimmed.size() != 4 * ((bytes + 2) / 3))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    // Reject texts that decode but are not the one canonical encoding (stray bits in the padding).
    if (decoded.decoded.toBase64() != trimmed)
        return std::nullopt;
    return decoded.decoded;
}

PKey readPrivateKey(const QByteArray &pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    if (!bio)
        return PKey(nullptr, &EVP_PKEY_free);
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

std::optional<QByteArray> rawPublicKey(EVP_PKEY *key)
{
    QByteArray raw(publicKeyBytes, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length) != 1
        || length != size_t(publicKeyBytes))
        return std::nullopt;
    return raw;
}

} // namespace

std::optional<QByteArray> decodePublicKey(const QByteArray &text)
{
    return decodeExactBase64(text, publicKeyBytes);
}

std::optional<QByteArray> decodeSignature(const QByteArray &text)
{
    return decodeExactBase64(text, signatureBytes);
}

bool verify(const QByteArray &manifest, const QByteArray &signatureFile, const QByteArray &publicKeyText)
{
    // The update check verifies on a pool thread that outlives OpenSSL's exit-time cleanup: a
    // refused signature leaves an error queue in that thread's state, which would then never be
    // freed. Release the thread's OpenSSL state when done; OpenSSL makes it again on demand.
    struct ThreadStateRelease {
        ~ThreadStateRelease() { OPENSSL_thread_stop(); }
    } release;
    const std::optional<QByteArray> rawKey = decodePublicKey(publicKeyText);
    const std::optional<QByteArray> signature = decodeSignature(signatureFile);
    if (!rawKey || !signature)
        return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char *>(rawKey->constData()),
                                         size_t(rawKey->size())),
             &EVP_PKEY_free);
    MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is one-shot: the whole message goes in a single call.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature->constData()),
                            size_t(signature->size()), reinterpret_cast<const unsigned char *>(manifest.constData()),
                            size_t(manifest.size()))
        == 1;
}

std::optional<KeyPair> generateKeyPair()
{
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        return std::nullopt;
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const std::optional<QByteArray> raw = rawPublicKey(key.get());
    if (length <= 0 || !raw)
        return std::nullopt;
    KeyPair pair{QByteArray(data, length), raw->toBase64()};
    // The PEM text lived in the BIO's buffer too; wipe it before it is freed.
    OPENSSL_cleanse(data, size_t(length));
    return pair;
}

std::optional<QByteArray> publicKeyOf(const QByteArray &privateKeyPem)
{
    const PKey key = readPrivateKey(privateKeyPem);
    if (!key)
        return std::nullopt;
    const std::optional<QByteArray> raw = rawPublicKey(key.get());
    if (!raw)
        return std::nullopt;
    return raw->toBase64();
}

std::optional<QByteArray> sign(const QByteArray &manifest, const QByteArray &privateKeyPem)
{
    const PKey key = readPrivateKey(privateKeyPem);
    MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;
    QByteArray signature(signatureBytes, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(manifest.constData()), size_t(manifest.size()))
            != 1
        || length != size_t(signatureBytes))
        return std::nullopt;
    return signature.toBase64() + '\n';
}

} // namespace ManifestSignature
