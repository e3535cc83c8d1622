#include "update/InstallPreparation.h"

#include "cleanup/PendingCleanupRecord.h"
#include "platform/CacheFile.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "update/ApplyScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace InstallPreparation {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A copy read from a descriptor that no link led to, written to a name that did not exist.
int copyRegular(const QByteArray &from, const QByteArray &to)
{
    const int in = CacheFile::openRegularNoFollow(QFile::decodeName(from));
    if (in < 0)
        return EINVAL;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return code;
    }
    int code = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            code = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; code == 0 && done < got;) {
            const ssize_t written = ::write(out, buffer + done, size_t(got - done));
            if (written < 0 && errno != EINTR)
                code = errno;
            else if (written > 0)
                done += written;
        }
        if (code != 0)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && code == 0)
        code = errno;
    if (code != 0)
        ::unlink(to.constData());
    return code;
}

// The package in a new folder of the cache that only this user may enter; the folder's path in
// *folder. The updates folder keeps its own name of the package (the pending record names it).
QString privatePackage(const QString &cacheRoot, const QString &packagePath, QString *folder, QString *error)
{
    const QByteArray source = QFile::encodeName(packagePath);
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0) {
        *error = systemError(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        // Not a plain file (a link among them): not what was verified.
        *error = systemError(EINVAL);
        return {};
    }
    QByteArray made = QFile::encodeName(cacheRoot + QStringLiteral("/package-XXXXXX"));
    if (!::mkdtemp(made.data())) {
        *error = systemError(errno);
        return {};
    }
    *folder = QFile::decodeName(made);
    const QByteArray staged = made + '/' + QFile::encodeName(QFileInfo(packagePath).fileName());
    // A hard link costs no copy; where the two folders cannot share a file (another file system),
    // a copy. Neither follows a link at the package's name.
    int code = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, staged.constData(), 0) == 0 ? 0 : errno;
    if (code != 0)
        code = copyRegular(source, staged);
    if (code != 0) {
        ::rmdir(made.constData());
        folder->clear();
        *error = systemError(code);
        return {};
    }
    return QFile::decodeName(staged);
}

void removeFolder(const QString &folder)
{
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

} // namespace

QString stagedMark(const QString &scriptPath)
{
    return QFileInfo(scriptPath).absolutePath() + QStringLiteral("/install_staged");
}

QString unwritableTargetFolder(const QString &target)
{
    QString folder = QFileInfo(target).absolutePath();
    while (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    const bool usable = ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::access(native.constData(), W_OK | X_OK) == 0;
    return usable ? QString() : folder;
}

Result prepare(const UpdateEnvironment &environment, const QString &packagePath, const QString &version,
               const QString &sha256, qint64 oldPid)
{
    // The target is decided now: whether the running bundle's folder takes the new one. A folder
    // that takes nothing (a read-only or translocated place, an Applications folder of another
    // user) is said now, while this version still runs.
    const QString target = environment.installTarget();
    if (const QString folder = unwritableTargetFolder(target); !folder.isEmpty())
        return {QString(), QString(), folder};
    if (!isSha256Hex(sha256))
        return {QString(), QStringLiteral("SHA-256: ") + sha256, QString()};
    // A path no script can hold is refused before anything is written.
    const QString scriptPath = environment.applyScriptFile();
    for (const QString &value : {packagePath, target, version, environment.bundlePath, scriptPath}) {
        if (!bashDoubleQuoted(value))
            return {QString(), systemError(EINVAL), QString()};
    }
    PendingCleanupRecord{packagePath, version, QStringLiteral("auto_update")}.write(environment.pendingCleanupFile());

    // Each file goes in as a new one renamed over the name: a link planted there is replaced,
    // never written through.
    QString folder;
    QString error;
    const QString package = privatePackage(QFileInfo(scriptPath).absolutePath(), packagePath, &folder, &error);
    if (package.isEmpty())
        return {QString(), error, QString()};

    const std::optional<QString> text = applyScriptText(oldPid, package, target, sha256, version, environment.bundlePath,
                                                        environment.startLimitSeconds);
    if (!text) {
        removeFolder(folder);
        return {QString(), systemError(EINVAL), QString()};
    }
    // The mark of a staged bundle from an earlier run would end this version before the swap is ready.
    QFile::remove(stagedMark(scriptPath));
    if (!CacheFile::writeReplacing(scriptPath, text->toUtf8(), 0755, &error)) {
        removeFolder(folder);
        return {QString(), error, QString()};
    }
    // A copy of a bundle dragged out of a downloaded image keeps the image's quarantine mark.
    if (installExchangeHelper(environment.bundleExchangeHelper, environment.exchangeHelperCopy()))
        FileAccess::removeQuarantine(environment.exchangeHelperCopy());
    return {scriptPath, QString(), QString()};
}

Result prepareBuilt(const UpdateEnvironment &environment, const QString &deltaPath, const QString &builtBundle,
                    const QString &treeDigest, const QString &version, qint64 oldPid)
{
    const QString staging = QFileInfo(builtBundle).absolutePath();
    const auto refuse = [&](Result result) {
        FileTree::removeTree(staging);
        return result;
    };
    const QString target = environment.installTarget();
    if (const QString folder = unwritableTargetFolder(target); !folder.isEmpty())
        return refuse({QString(), QString(), folder});
    if (!isSha256Hex(treeDigest))
        return refuse({QString(), QStringLiteral("tree digest: ") + treeDigest, QString()});
    const QString scriptPath = environment.applyScriptFile();
    for (const QString &value : {deltaPath, builtBundle, target, version, environment.bundlePath, scriptPath}) {
        if (!bashDoubleQuoted(value))
            return refuse({QString(), systemError(EINVAL), QString()});
    }
    PendingCleanupRecord{deltaPath, version, QStringLiteral("auto_update")}.write(environment.pendingCleanupFile());

    const std::optional<QString> text = applyScriptText(oldPid, QString(), target, treeDigest, version,
                                                        environment.bundlePath, environment.startLimitSeconds,
                                                        builtBundle);
    if (!text)
        return refuse({QString(), systemError(EINVAL), QString()});
    QFile::remove(stagedMark(scriptPath));
    QString error;
    if (!CacheFile::writeReplacing(scriptPath, text->toUtf8(), 0755, &error))
        return refuse({QString(), error, QString()});
    if (installExchangeHelper(environment.bundleExchangeHelper, environment.exchangeHelperCopy()))
        FileAccess::removeQuarantine(environment.exchangeHelperCopy());
    return {scriptPath, QString(), QString()};
}

} // namespace InstallPreparation
