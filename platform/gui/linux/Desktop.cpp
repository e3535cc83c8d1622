#include "platform/gui/Desktop.h"

namespace Desktop {

void activateApplication()
{
}

int macOSMajorVersion()
{
    return 0;
}

std::optional<QDialogButtonBox::ButtonLayout> alertButtonLayout()
{
    return std::nullopt;
}


} // namespace Desktop
