#include "platform/FileAccess.h"

#include <fcntl.h>

#include "platform/LogicOnly.h"

namespace FileAccess {

void adviseSequentialRead(int descriptor)
{
    // A larger read-ahead: the digest keeps up with the disk instead of waiting on it.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void removeQuarantine(const QString &)
{
}

void markDownloaded(const QString &, const QUrl &, const QString &)
{
}

} // namespace FileAccess
