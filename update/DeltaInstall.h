#pragma once

#include "update/BundleDelta.h"
#include "update/ReleaseManifest.h"

#include <QString>
#include <atomic>
#include <optional>

// The delta road of an update: instead of the image, a delta is fetched (by the package's rules)
// and the new bundle is built from the installed one while this version still runs; the apply
// script then swaps that bundle in. Any failure on the way ends in the full package.
namespace DeltaInstall {

// The artifact's delta that applies to runningVersion (the versions compare equal), or nothing.
std::optional<ReleaseDelta> deltaFor(const ReleaseArtifact &artifact, const QString &runningVersion);

// What the downloader fetches for delta: its address, length and digest, kept in the updates
// folder under the package's name with ".delta" after it.
ReleaseArtifact downloadOf(const ReleaseDelta &delta, const ReleaseArtifact &package);

// The prefix of the staging folders beside the installed bundle: the apply script's own, so the
// launch recovery sweeps a half-built one like any other.
inline constexpr char stagingPrefix[] = ".quelmari-update-";

struct Built
{
    QString bundlePath; // new.app in its staging folder; empty on failure
    QByteArray treeDigest; // of the bundle built: the delta's target
    // Why the build failed; None for a tree that was built but that the staged check refused.
    BundleDelta::Failure failure = BundleDelta::Failure::None;
    QString detail;     // for the log only

    bool succeeded() const { return !bundlePath.isEmpty(); }
};

// Makes a staging folder (mode 0700) beside installedBundle, builds new.app there from the
// installed bundle (only read) and deltaFile, and checks what it built as the apply script will
// (StagedBundle: the version offered, an executable for this machine). On any failure, a
// cancellation included, the staging folder is gone. Blocking; any thread.
Built build(const QString &installedBundle, const QString &deltaFile, const QString &version,
            const BundleDelta::Progress &progress = {}, const std::atomic_bool *cancelled = nullptr);

} // namespace DeltaInstall
