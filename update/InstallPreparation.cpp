#include "update/InstallPreparation.h"

#include "cleanup/PendingCleanupRecord.h"
#include "update/ApplyScript.h"

#include <QFile>
#include <QSaveFile>

#include "platform/LogicOnly.h"

namespace InstallPreparation {

Result prepare(const UpdateEnvironment &environment, const QString &packagePath, const QString &version, qint64 oldPid)
{
    // The target is decided now: whether the running bundle's folder takes the new one.
    const QString target = environment.installTarget();
    PendingCleanupRecord{packagePath, version, QStringLiteral("auto_update")}.write(environment.pendingCleanupFile());

    const QString scriptPath = environment.applyScriptFile();
    QSaveFile script(scriptPath);
    const QByteArray text = applyScriptText(oldPid, packagePath, target, environment.startLimitSeconds).toUtf8();
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size() || !script.commit())
        return {QString(), script.errorString()};
    QFile written(scriptPath);
    if (!written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::ExeOther))
        return {QString(), written.errorString()};
    installExchangeHelper(environment.bundleExchangeHelper, environment.exchangeHelperCopy());
    return {scriptPath, QString()};
}

} // namespace InstallPreparation
