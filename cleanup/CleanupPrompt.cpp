/*
 * Builds the cleanup alert as plain data: request() takes its body from informativeText(), and the
 * caller runs it and acts on the answer.
 */
#include "cleanup/CleanupPrompt.h"

#include "platform/LogicOnly.h"

namespace CleanupPrompt {

QString informativeText(const QString &detail, const QStringList &names, const QString &sizeText)
{
    QStringList bullets;
    bullets.reserve(names.size());
    for (const QString &name : names)
        bullets.append(QStringLiteral("• ") + name);
    // With no names the join is empty, which leaves three line feeds in a row.
    return detail + QStringLiteral("\n\n") + bullets.join(QLatin1Char('\n')) + QStringLiteral("\n可释放约 ")
        + sizeText + QStringLiteral("。");
}

AlertRequest request(const QString &title, const QString &detail, const QStringList &names,
                     const QString &sizeText, bool allowAutoClean)
{
    AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = informativeText(detail, names, sizeText);
    alert.style = AlertStyle::Informational;
    // Order matters: after the prompt, InstallerCleanupManager moves files only on
    // AlertFirstButtonReturn.
    alert.buttons = {QStringLiteral("移入废纸篓"), QStringLiteral("暂时保留")};
    if (allowAutoClean)
        alert.checkboxTitle = QStringLiteral("以后更新完成后自动清理安装包");
    alert.activateApplication = true;
    return alert;
}

} // namespace CleanupPrompt
