#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the apply script leaves beside the pending record when it could not install: one line,
// "<step> [<kilobytes needed>]", or "nostart <version>". The version that starts again reads it once, says what failed,
// and removes the package that could not be installed (the update user driver says it). Main thread.
struct FailedInstall
{
    enum class Step {
        Attach, NoApplication, Space, Copy, Swap,
        Verify,     // the package is no longer the one that was verified
        Executable, // the staged bundle has no executable as its Info.plist names it
        Version,    // the staged bundle is not the version that was offered
        Machine,    // its executable cannot run on this machine
        Signature,  // its signature, or the running bundle's designated requirement, refuses it
        NoStart,    // installed, but the new version did not show that it started, and the one
                    // it replaced was put back
        Unknown,
    };

    Step step = Step::Unknown;
    qint64 neededBytes = -1; // Space only, when the script knew it
    QString version;         // the version that was to be installed; empty when unknown
    QString packagePath;     // the package that carried it; empty when unknown

    static FailedInstall parse(const QByteArray &record);

    // Reads and deletes the failure record and the pending record of the same update. Nothing
    // when the script left no failure record; the pending record is then left alone.
    static std::optional<FailedInstall> consume(const QString &failureFile, const QString &pendingFile);

    // Deletes the package when it is a file directly in updatesDir; true when it is gone.
    bool removePackage(const QString &updatesDir) const;
};
