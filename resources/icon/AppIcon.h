#pragma once

#include <QIcon>

namespace AppIcon {

// The application's icon at every rendered size, from the build's Qt resource. The window icon,
// and through QApplication::windowIcon() the alerts' icon.
QIcon application();

} // namespace AppIcon
