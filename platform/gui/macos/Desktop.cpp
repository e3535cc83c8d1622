#include "platform/gui/Desktop.h"

#include "platform/macos/MacNative.h"

#include <QOperatingSystemVersion>

namespace Desktop {

void activateApplication()
{
    MacNative::activateIgnoringOtherApps();
}

int macOSMajorVersion()
{
    return QOperatingSystemVersion::current().majorVersion();
}

std::optional<QDialogButtonBox::ButtonLayout> alertButtonLayout()
{
    return QDialogButtonBox::MacLayout;
}


} // namespace Desktop
