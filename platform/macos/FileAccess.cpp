#include "platform/FileAccess.h"

#include <QFile>

#ifdef __APPLE__
#include <sys/xattr.h>
#endif

#include "platform/macos/MacNative.h"

#include "platform/LogicOnly.h"

namespace FileAccess {

void adviseSequentialRead(int)
{
    // The unified buffer cache reads ahead on its own for a file read in order.
}

void removeQuarantine(const QString &path)
{
#ifdef __APPLE__
    // (Guarded only for the syntax check on Linux, whose removexattr takes two arguments.)
    ::removexattr(QFile::encodeName(path).constData(), "com.apple.quarantine", XATTR_NOFOLLOW);
#else
    (void)path;
#endif
}

void markDownloaded(const QString &path, const QUrl &sourceUrl, const QString &agentName)
{
    MacNative::setDownloadQuarantine(QFile::encodeName(path).toStdString(), agentName.toStdString(),
                                     sourceUrl.toString(QUrl::FullyEncoded).toStdString());
}

} // namespace FileAccess
