#include "AppIcon.h"

namespace AppIcon {

QIcon application()
{
    QIcon icon;
    for (const char *name : {"icon_16x16", "icon_32x32", "icon_32x32@2x", "icon_128x128", "icon_256x256",
                             "icon_512x512"})
        icon.addFile(QStringLiteral(":/icon/") + QLatin1String(name) + QStringLiteral(".png"));
    return icon;
}

} // namespace AppIcon
