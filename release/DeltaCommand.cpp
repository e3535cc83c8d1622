#include "DeltaCommand.h"

#include "ImageBundle.h"
#include "ToolSupport.h"
#include "update/BundleDelta.h"

#include <QFileInfo>

#include <optional>

namespace ReleaseTool {

namespace {

QList<QCommandLineOption> deltaOptions()
{
    const auto option = CommandLine::option;
    return {
        option(QStringLiteral("from"), QStringLiteral("OLD.dmg|OLD.app"),
               QStringLiteral("The previous release: its disk image, or its application bundle as\n"
                              "the image holds it.")),
        option(QStringLiteral("to"), QStringLiteral("NEW.dmg|NEW.app"),
               QStringLiteral("The new release, the same way.")),
        option(QStringLiteral("out"), QStringLiteral("FILE"),
               QStringLiteral("Where to write the delta. It is written beside this name and renamed\n"
                              "over it, so nothing is left half-written there.")),
    };
}

// A folder is taken as the bundle itself, anything else as an image holding one.
std::optional<QString> bundleOf(const QString &given, const QString &option, ImageBundle &image, QString *error)
{
    const QFileInfo info(given);
    if (info.isDir())
        return given;
    if (!info.isFile()) {
        *error = QStringLiteral("--%1 %2 is neither a disk image nor an application bundle").arg(option, given);
        return std::nullopt;
    }
    if (!image.open(given, error))
        return std::nullopt;
    return image.bundlePath();
}

int runDelta(const QStringList &arguments)
{
    CommandLine line(deltaOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("out")}, &error))
        return fail(error);
    const QString out = line.value(QStringLiteral("out"));
    if (QFileInfo(out).isDir())
        return fail(QStringLiteral("--out %1 is a folder").arg(out));
    ImageBundle oldImage, newImage;
    const std::optional<QString> oldBundle = bundleOf(line.value(QStringLiteral("from")), QStringLiteral("from"), oldImage, &error);
    if (!oldBundle)
        return fail(error);
    const std::optional<QString> newBundle = bundleOf(line.value(QStringLiteral("to")), QStringLiteral("to"), newImage, &error);
    if (!newBundle)
        return fail(error);
    const BundleDelta::Created created = BundleDelta::create(*oldBundle, *newBundle, out);
    if (!created.ok)
        return fail(created.error + QStringLiteral("; nothing was written"));
    const BundleDelta::Described described = BundleDelta::describe(out);
    if (!described.ok)
        return fail(QStringLiteral("the delta %1 does not read back: %2").arg(out, described.error));
    const double share = described.targetBytes > 0 ? 100.0 * double(created.size) / double(described.targetBytes) : 0;
    ReleaseTool::out() << "Wrote " << escaped(out) << ": " << created.size << " bytes for a bundle of "
                       << described.targetBytes << " bytes (" << QString::number(share, 'f', 1) << " %), "
                       << described.entries << " entries\n"
                       << "  from tree " << created.baseTreeDigest.toHex() << "\n"
                       << "  to tree   " << created.targetTreeDigest.toHex() << "\n";
    return 0;
}

} // namespace

Command deltaCommand()
{
    return {QStringLiteral("delta"), QStringLiteral("Write the delta from the previous release to this one."),
            QStringLiteral("delta --from OLD.dmg --to NEW.dmg --out FILE"),
            deltaOptions(),
            QStringLiteral("Unchanged and moved files cost their path, changed ones a zstd patch against the\n"
                           "old file, new ones their compressed content. The delta names the tree digest of\n"
                           "both bundles: a client whose bundle is not the old one fetches the full image.\n"
                           "Publish it with 'manifest --delta VERSION=FILE --delta-url VERSION=URL'."),
            runDelta};
}

} // namespace ReleaseTool
