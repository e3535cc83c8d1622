// Manifest decoding never crashes, and whatever decodes is encoded to a document that decodes
// to the same record and encodes to the same bytes again.
#include "update/ReleaseManifest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(bytes);
    if (!manifest)
        return 0;
    const QByteArray encoded = manifest->encode();
    const std::optional<ReleaseManifest> again = ReleaseManifest::decode(encoded);
    if (!again || *again != *manifest) {
        std::fprintf(stderr, "re-encoded manifest does not decode to the same record: %s\n", encoded.constData());
        std::abort();
    }
    if (again->encode() != encoded) {
        std::fprintf(stderr, "encoding is not stable: %s\n", encoded.constData());
        std::abort();
    }
    return 0;
}
