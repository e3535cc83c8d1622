#pragma once

#include "core/Alert.h"

#include <QString>
#include <QStringList>

// The confirmation prompt that offers installer images for the Trash, as plain text builders.
namespace CleanupPrompt {

// detail, an empty line, "• name" per image in order, then "可释放约 <size>。"; no final line feed.
QString informativeText(const QString &detail, const QStringList &names, const QString &sizeText);

// The whole alert: "移入废纸篓" first, "暂时保留" second; the checkbox only when
// allowAutoClean is set.
AlertRequest request(const QString &title, const QString &detail, const QStringList &names,
                     const QString &sizeText, bool allowAutoClean);

} // namespace CleanupPrompt
