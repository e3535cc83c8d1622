#include "platform/gui/DesktopUrlOpener.h"

#include <QDesktopServices>

void DesktopUrlOpener::openExternally(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
