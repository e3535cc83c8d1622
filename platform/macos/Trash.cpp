// The macOS Trash: the Finder's own, through Qt. It needs no setting up, and every name on a
// macOS file system is UTF-8, so the path alone reaches the file.
#include "platform/Trash.h"

#include <QFile>

#include "platform/LogicOnly.h"

namespace Trash {

bool prepare()
{
    return true;
}

bool moveToTrash(const QString &path, const QByteArray &)
{
    return QFile::moveToTrash(path);
}

} // namespace Trash
