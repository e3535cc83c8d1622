#include "update/PackageFileName.h"

#include <QList>

#include "platform/LogicOnly.h"

namespace {

bool isControlOrFormat(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || QChar::category(c) == QChar::Other_Format;
}

} // namespace

std::optional<QString> packageFileName(const QString &manifestFilename)
{
    if (manifestFilename.endsWith(u'/'))
        return std::nullopt;
    const QString name = manifestFilename.mid(manifestFilename.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name.startsWith(u'.'))
        return std::nullopt;
    for (const char32_t c : name.toUcs4())
        if (isControlOrFormat(c))
            return std::nullopt;
    return name;
}
