#include "TestData.h"

#include <QFile>

namespace TestData {

QString path(const QString &dataFolder, const QString &name)
{
    return dataFolder + u'/' + name;
}

QByteArray read(const QString &dataFolder, const QString &name)
{
    QFile file(path(dataFolder, name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

} // namespace TestData
