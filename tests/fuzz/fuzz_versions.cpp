// compareVersions must be a total preorder whatever the text: reflexive, antisymmetric, and in
// agreement with the components it reads.
#include "core/Versions.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\n');
    const QString first = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    const auto ab = compareVersions(first, second);
    const auto ba = compareVersions(second, first);
    if (int(ab) != -int(ba))
        std::abort();
    if (compareVersions(first, first) != ComparisonResult::OrderedSame)
        std::abort();
    // Appending ".0" never changes the order.
    if (compareVersions(first + QStringLiteral(".0"), second) != ab)
        std::abort();

    return 0;
}
