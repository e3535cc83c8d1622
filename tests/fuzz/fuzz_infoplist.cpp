// The Info.plist reader never crashes and, when it answers, answers a string that was there.
#include "platform/Bundle.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto value = Bundle::plistString(bytes, QStringLiteral("CFBundleShortVersionString"));
    if (value && !bytes.contains("CFBundleShortVersionString"))
        std::abort();
    return 0;
}
