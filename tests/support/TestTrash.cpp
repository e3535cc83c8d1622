#include "TestTrash.h"

#include "TestPlatform.h"

#include <QDir>
#include <QFile>

namespace TestTrash {

QString filesDir(const QString &home)
{
    return home + QLatin1String(TestPlatform::trashFilesInHome);
}

QString infoDir(const QString &home)
{
    if constexpr (TestPlatform::isMacOS)
        return {};
    return home + QStringLiteral("/.local/share/Trash/info");
}

QStringList entries(const QString &home)
{
    QStringList names = QDir(filesDir(home)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if constexpr (TestPlatform::isMacOS)
        names.removeAll(QStringLiteral(".DS_Store"));
    return names;
}

bool contains(const QString &home, const QString &name)
{
    const bool entry = QFileInfo::exists(filesDir(home) + u'/' + name) || QFileInfo(filesDir(home) + u'/' + name).isSymLink();
    if constexpr (TestPlatform::isMacOS)
        return entry;
    return entry && QFileInfo::exists(infoDir(home) + u'/' + name + QStringLiteral(".trashinfo"));
}

std::optional<QByteArray> record(const QString &home, const QString &name)
{
    if constexpr (TestPlatform::isMacOS)
        return std::nullopt;
    QFile file(infoDir(home) + u'/' + name + QStringLiteral(".trashinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace TestTrash
