#include "update/InstallPreparation.h"

#include "cleanup/PendingCleanupRecord.h"
#include "platform/CacheFile.h"
#include "update/ApplyScript.h"

#include <cerrno>
#include <cstring>

#include "platform/LogicOnly.h"

namespace InstallPreparation {

Result prepare(const UpdateEnvironment &environment, const QString &packagePath, const QString &version, qint64 oldPid)
{
    // The target is decided now: whether the running bundle's folder takes the new one.
    const QString target = environment.installTarget();
    // A path no script can hold is refused before anything is written.
    const std::optional<QString> text = applyScriptText(oldPid, packagePath, target);
    if (!text)
        return {QString(), QString::fromLocal8Bit(std::strerror(EINVAL))};
    PendingCleanupRecord{packagePath, version, QStringLiteral("auto_update")}.write(environment.pendingCleanupFile());

    // Each file goes in as a new one renamed over the name: a link planted there is replaced,
    // never written through.
    const QString scriptPath = environment.applyScriptFile();
    QString error;
    if (!CacheFile::writeReplacing(scriptPath, text->toUtf8(), 0755, &error))
        return {QString(), error};
    installExchangeHelper(environment.bundleExchangeHelper, environment.exchangeHelperCopy());
    return {scriptPath, QString()};
}

} // namespace InstallPreparation
