#include "platform/DiskImages.h"

#include <QProcess>

#include "platform/LogicOnly.h"

namespace DiskImages {

void detach(const QString &hdiutilPath, const QString &mountPoint, int timeoutMs)
{
    QProcess hdiutil;
    hdiutil.setStandardInputFile(QProcess::nullDevice());
    hdiutil.setStandardOutputFile(QProcess::nullDevice());
    hdiutil.setStandardErrorFile(QProcess::nullDevice());
    hdiutil.start(hdiutilPath, {QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")});
    if (!hdiutil.waitForStarted())
        return;
    if (!hdiutil.waitForFinished(timeoutMs)) {
        hdiutil.kill(); // hung: whatever comes next must not wait for ever
        hdiutil.waitForFinished();
    }
}

} // namespace DiskImages
