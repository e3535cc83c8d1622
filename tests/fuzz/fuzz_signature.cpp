// Signature checking never crashes, accepts a signature file only when it holds the one
// signature the publisher's key makes for those exact bytes, and refuses the manifest once any
// single bit of it is changed.
// Input: the manifest, a NUL, the signature file; the first byte also picks the bit to flip.
#include "update/ManifestSignature.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const ManifestSignature::KeyPair &publisher()
{
    static const ManifestSignature::KeyPair pair = *ManifestSignature::generateKeyPair();
    return pair;
}

[[noreturn]] void fail(const char *what, const QByteArray &manifest)
{
    std::fprintf(stderr, "%s: %s\n", what, manifest.toHex().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray manifest = nul < 0 ? input : input.left(nul);
    const QByteArray signatureFile = nul < 0 ? QByteArray() : input.mid(nul + 1);
    const QByteArray &key = publisher().publicKeyText;

    const std::optional<QByteArray> genuine = ManifestSignature::sign(manifest, publisher().privateKeyPem);
    if (!genuine || !ManifestSignature::verify(manifest, *genuine, key))
        fail("the publisher's own signature does not verify", manifest);

    if (ManifestSignature::verify(manifest, signatureFile, key)
        && ManifestSignature::decodeSignature(signatureFile) != ManifestSignature::decodeSignature(*genuine))
        fail("a signature other than the publisher's verifies", manifest);

    if (!manifest.isEmpty()) {
        QByteArray changed = manifest;
        const size_t bit = size_t(data[0]) % (size_t(manifest.size()) * 8);
        changed[qsizetype(bit / 8)] = char(changed.at(qsizetype(bit / 8)) ^ (1 << (bit % 8)));
        if (ManifestSignature::verify(changed, *genuine, key))
            fail("a changed manifest verifies", manifest);
    }
    return 0;
}
