#include "BundleFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace BundleFixture {

namespace {

bool copyFixture(const QString &name, const QString &to)
{
    return QFile::copy(QStringLiteral(QUELMARI_TEST_DATA "/bundle/") + name, to);
}

} // namespace

bool makeBundle(const QString &parent, const QString &name, const QString &label)
{
    const QString contents = parent + u'/' + name + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents + QStringLiteral("/MacOS")) || !QDir().mkpath(contents + QStringLiteral("/Resources")))
        return false;
    const QString executable = contents + QStringLiteral("/MacOS/QuelmariDesign");
    if (!copyFixture(QStringLiteral("Info.plist"), contents + QStringLiteral("/Info.plist"))
        || !copyFixture(QStringLiteral("QuelmariDesign"), executable))
        return false;
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther);
    QFile labelFile(contents + QStringLiteral("/Resources/label"));
    return labelFile.open(QIODevice::WriteOnly) && labelFile.write(label.toUtf8()) > 0;
}

QString bundleLabel(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Resources/label"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool makeImage(const QString &folder, const QString &image)
{
    return run(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-R"),
                                           QStringLiteral("-J"), QStringLiteral("-quiet"), QStringLiteral("-o"), image, folder})
        == 0;
}

QString standInDir()
{
    return QStringLiteral(QUELMARI_SOURCE_DIR "/platform/linux/bin");
}

int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs,
        QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList markerLines(const QString &marker)
{
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace BundleFixture
