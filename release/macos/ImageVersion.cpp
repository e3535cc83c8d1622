// macOS: the image is attached read-only with hdiutil; plutil reads binary property lists.
#include "release/BundleVersion.h"
#include "release/BundleVersionTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace BundleVersion {

std::optional<QByteArray> xmlOfBinaryPlist(const QByteArray &plist)
{
    // A bundle may carry its property list in binary form; plutil turns it into XML.
    QTemporaryDir dir;
    QFile copy(dir.filePath(QStringLiteral("Info.plist")));
    if (!dir.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(plist) != plist.size())
        return std::nullopt;
    copy.close();
    QString ignored;
    return runTool(QStringLiteral("/usr/bin/plutil"),
                   {QStringLiteral("-convert"), QStringLiteral("xml1"), QStringLiteral("-o"), QStringLiteral("-"),
                    copy.fileName()},
                   &ignored);
}

QString ofImage(const QString &imagePath, QString *error)
{
    const QString hdiutil = QStringLiteral("/usr/bin/hdiutil");
    QTemporaryDir mountPoint;
    if (!mountPoint.isValid()) {
        *error = QStringLiteral("could not create a mount point: ") + mountPoint.errorString();
        return {};
    }
    if (!runTool(hdiutil,
                 {QStringLiteral("attach"), imagePath, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                  QStringLiteral("-mountpoint"), mountPoint.path(), QStringLiteral("-quiet")},
                 error))
        return {};
    const QStringList bundles =
        QDir(mountPoint.path()).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoSymLinks);
    QString version;
    if (bundles.size() != 1)
        *error = QStringLiteral("the image holds %1 application bundles at its top, not one").arg(bundles.size());
    else
        version = ofBundle(mountPoint.filePath(bundles.first()), error);
    QString ignored;
    if (!runTool(hdiutil, {QStringLiteral("detach"), mountPoint.path(), QStringLiteral("-quiet")}, &ignored))
        runTool(hdiutil, {QStringLiteral("detach"), mountPoint.path(), QStringLiteral("-quiet"), QStringLiteral("-force")},
                &ignored);
    return version;
}
} // namespace BundleVersion
