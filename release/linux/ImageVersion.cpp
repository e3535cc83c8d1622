// Elsewhere: the image is the ISO 9660 image the application's hdiutil stand-in reads, and
// bsdtar reads the property list out of it.
#include "release/BundleVersion.h"
#include "release/BundleVersionTools.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace BundleVersion {

std::optional<QByteArray> xmlOfBinaryPlist(const QByteArray &)
{
    return std::nullopt;
}

QString ofImage(const QString &imagePath, QString *error)
{
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        *error = QStringLiteral("bsdtar is needed to read the version from the image (install libarchive-tools), "
                                "or give --version or --bundle");
        return {};
    }
    const auto listing = runTool(bsdtar, {QStringLiteral("-t"), QStringLiteral("-f"), imagePath}, error);
    if (!listing)
        return {};
    static const QRegularExpression infoPlist(QStringLiteral("^(?:\\./)?[^/]+\\.app/Contents/Info\\.plist$"));
    QStringList entries;
    for (const QString &entry : QString::fromUtf8(*listing).split(u'\n', Qt::SkipEmptyParts))
        if (infoPlist.match(entry).hasMatch())
            entries.append(entry);
    if (entries.size() != 1) {
        *error = QStringLiteral("the image holds %1 application bundles at its top, not one").arg(entries.size());
        return {};
    }
    const auto plist = runTool(bsdtar, {QStringLiteral("-x"), QStringLiteral("-O"), QStringLiteral("-f"), imagePath,
                                        entries.first()},
                               error);
    if (!plist)
        return {};
    return versionOfPlist(*plist, entries.first(), error);
}
} // namespace BundleVersion
