// Decoding never crashes, and whatever decodes survives encoding unchanged.
#include "cleanup/PendingCleanupRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto record = PendingCleanupRecord::decode(bytes);
    if (record) {
        const auto again = PendingCleanupRecord::decode(record->encode());
        if (!again || *again != *record)
            std::abort();
    }
    return 0;
}
