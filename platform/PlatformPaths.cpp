#include "platform/PlatformPaths.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

#include "platform/LogicOnly.h"

namespace PlatformPaths {

QString downloadsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString volumesDir()
{
    return QStringLiteral("/Volumes");
}

QString hdiutilPath()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("/usr/bin/hdiutil");
#else
    return standInBinDir() + QStringLiteral("/hdiutil");
#endif
}

QString standInBinDir()
{
#ifdef Q_OS_MACOS
    return {};
#else
    return Bundle::resourcesPath() + QStringLiteral("/bin");
#endif
}

QString exchangeHelperPath()
{
    return Bundle::bundlePath() + QStringLiteral("/Contents/Helpers/quelmari-exchange");
}

QString fallbackInstallPath()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("/Applications/Quelmari Design.app");
#else
    return QDir::homePath() + QStringLiteral("/Applications/Quelmari Design.app");
#endif
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace PlatformPaths
