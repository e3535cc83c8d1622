#include "DiskImage.h"

#include "TestPlatform.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace DiskImage {

bool make(const QString &folder, const QString &image, const QString &volumeName)
{
    QString program;
    QStringList arguments;
    // hdiutil may give an output name an extension of its own: it writes "<image>.iso", which
    // keeps its name, and that is renamed to the one asked for (attach reads the content).
    QString output = image;
    if constexpr (TestPlatform::isMacOS) {
        output = image + QStringLiteral(".iso");
        program = QStringLiteral("/usr/bin/hdiutil");
        arguments = {QStringLiteral("makehybrid"), QStringLiteral("-quiet"), QStringLiteral("-iso"), QStringLiteral("-joliet")};
        if (!volumeName.isEmpty())
            arguments << QStringLiteral("-default-volume-name") << volumeName;
    } else {
        program = QStringLiteral("xorriso");
        arguments = {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-R"),
                     QStringLiteral("-J")};
        if (!volumeName.isEmpty())
            arguments << QStringLiteral("-V") << volumeName;
    }
    arguments << QStringLiteral("-o") << output << folder;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        if (output == image)
            return true;
        QFile::remove(image);
        return QFile::rename(output, image);
    }
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    qWarning("%s could not make %s:\n%s", qPrintable(program), qPrintable(image), process.readAll().constData());
    return false;
}

} // namespace DiskImage
