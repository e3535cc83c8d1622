#include "DiskImage.h"

#include <QProcess>
#include <QStringList>

namespace DiskImage {

bool make(const QString &folder, const QString &image, const QString &volumeName)
{
    QStringList arguments{QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-R"),
                          QStringLiteral("-J")};
    if (!volumeName.isEmpty())
        arguments << QStringLiteral("-V") << volumeName;
    arguments << QStringLiteral("-o") << image << folder;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("xorriso"), arguments);
    const bool finished = process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    qWarning("xorriso could not make %s:\n%s", qPrintable(image), process.readAll().constData());
    return false;
}

} // namespace DiskImage
