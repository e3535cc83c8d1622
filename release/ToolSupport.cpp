#include "ToolSupport.h"

#include <QFile>

namespace ReleaseTool {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "quelmari-release: " << message << "\n";
    err().flush();
    return 1;
}

std::optional<QByteArray> readFile(const QString &path, QString *error, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray content = file.read(limit + 1);
    if (content.size() > limit) {
        *error = QStringLiteral("%1 is too large").arg(path);
        return std::nullopt;
    }
    return content;
}

} // namespace ReleaseTool
