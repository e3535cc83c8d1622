#include "update/DeltaInstall.h"

#include "core/Versions.h"
#include "platform/FileTree.h"
#include "update/StagedBundle.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/LogicOnly.h"

namespace DeltaInstall {

std::optional<ReleaseDelta> deltaFor(const ReleaseArtifact &artifact, const QString &runningVersion)
{
    for (const ReleaseDelta &delta : artifact.deltas) {
        if (!delta.from.trimmed().isEmpty()
            && compareVersions(delta.from.trimmed(), runningVersion.trimmed()) == ComparisonResult::OrderedSame)
            return delta;
    }
    return std::nullopt;
}

ReleaseArtifact downloadOf(const ReleaseDelta &delta, const ReleaseArtifact &package)
{
    return ReleaseArtifact{delta.url, package.filename + QStringLiteral(".delta"), delta.size, delta.sha256,
                           std::nullopt};
}

Built build(const QString &installedBundle, const QString &deltaFile, const QString &version,
            const BundleDelta::Progress &progress, const std::atomic_bool *cancelled)
{
    const QFileInfo installed(installedBundle);
    if (installed.isSymLink() || !installed.isDir())
        return {QString(), QByteArray(), BundleDelta::Failure::BaseMismatch, QStringLiteral("no installed bundle")};
    // On the installed bundle's file system, so that the swap is a rename.
    QByteArray made = QFile::encodeName(installed.absolutePath() + u'/' + QLatin1StringView(stagingPrefix)
                                        + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(made.data()))
        return {QString(), QByteArray(), BundleDelta::Failure::Io, QString::fromLocal8Bit(std::strerror(errno))};
    const QString staging = QFile::decodeName(made);
    const QString target = staging + QStringLiteral("/new.app");

    // The target digest the apply script checks again; apply checks the tree it builds against it.
    const BundleDelta::Described described = BundleDelta::describe(deltaFile);
    const BundleDelta::Applied applied = described.ok
        ? BundleDelta::apply(installed.absoluteFilePath(), deltaFile, target, progress, cancelled)
        : BundleDelta::Applied{BundleDelta::Failure::UnreadableDelta, described.error};
    Built built{QString(), QByteArray(), applied.failure, applied.detail};
    if (applied.failure == BundleDelta::Failure::None) {
        const StagedBundle::Verdict verdict = StagedBundle::check(target, version, StagedBundle::Host::current());
        if (verdict == StagedBundle::Verdict::Fits)
            return {target, described.targetTreeDigest, BundleDelta::Failure::None, QString()};
        built = {QString(), QByteArray(), BundleDelta::Failure::None, QStringLiteral("staged bundle check: %1").arg(int(verdict))};
    }
    FileTree::removeTree(staging);
    return built;
}

} // namespace DeltaInstall
