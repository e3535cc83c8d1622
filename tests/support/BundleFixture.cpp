#include "BundleFixture.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace BundleFixture {

namespace {

bool copyFixture(const QString &name, const QString &to)
{
    return QFile::copy(TestData::path(QStringLiteral(QUELMARI_SUPPORT_DATA), QStringLiteral("bundle/") + name), to);
}

} // namespace

bool makeBundle(const QString &parent, const QString &name, const QString &label, Start start)
{
    const QString contents = parent + u'/' + name + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents + QStringLiteral("/MacOS")) || !QDir().mkpath(contents + QStringLiteral("/Resources")))
        return false;
    const QString executable = contents + QStringLiteral("/MacOS/QuelmariDesign");
    if (!copyFixture(QStringLiteral("Info.plist"), contents + QStringLiteral("/Info.plist"))
        || !copyFixture(QStringLiteral("QuelmariDesign"), executable))
        return false;
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther);
    if (!QDir().mkpath(contents + QStringLiteral("/Helpers"))
        || !QFile::link(preflightHelper(), contents + QStringLiteral("/Helpers/quelmari-preflight")))
        return false;
    QFile labelFile(contents + QStringLiteral("/Resources/label"));
    if (!labelFile.open(QIODevice::WriteOnly) || labelFile.write(label.toUtf8()) <= 0)
        return false;
    const char *behaviour = start == Start::ExitsAtOnce ? "exit"
        : start == Start::Hangs                         ? "hang"
        : start == Start::HangsIgnoringTerm             ? "hang-deaf"
                                                        : nullptr;
    if (!behaviour)
        return true;
    QFile startFile(contents + QStringLiteral("/Resources/start"));
    return startFile.open(QIODevice::WriteOnly) && startFile.write(behaviour) > 0;
}

QString bundleLabel(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Resources/label"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString standInDir()
{
    // Only a test labelled standins may drive them: the macOS workflow leaves that label out,
    // so a test that drove them without it would run there against tools it does not have.
    const QStringList labels = qEnvironmentVariable("QUELMARI_TEST_LABELS").split(u',');
    if (!labels.contains(QLatin1String(standInsLabel)))
        qFatal("the Linux stand-ins asked for by a test without the \"%s\" label (its labels: \"%s\"): "
               "give it LABELS %s in its quelmari_add_test",
               standInsLabel, qPrintable(labels.join(u',')), standInsLabel);
    return QStringLiteral(QUELMARI_SOURCE_DIR "/platform/linux/bin");
}

int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs,
        QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList markerLines(const QString &marker)
{
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QString preflightHelper()
{
    return QStringLiteral(QUELMARI_PREFLIGHT_HELPER);
}

QString exchangeHelper()
{
    return QStringLiteral(QUELMARI_EXCHANGE_HELPER);
}

bool writeLoggingWrapper(const QString &folder, const QString &name, const QString &realProgramVariable)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "#!/bin/bash\nprintf '%s\\0' \"$#\" \"$@\" >>\"$QUELMARI_TEST_LOGS/" + name.toUtf8()
        + ".log\"\nprintf '%s\\n' " + name.toUtf8() + " >>\"$QUELMARI_TEST_LOGS/order\"\nexec \"$"
        + realProgramVariable.toUtf8() + "\" \"$@\"\n";
    if (file.write(text) != text.size())
        return false;
    file.close();
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                           | QFileDevice::ExeOther | QFileDevice::ReadOther);
}

QStringList loggedOrder(const QString &logs)
{
    QFile file(logs + QStringLiteral("/order"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QList<QStringList> loggedCalls(const QString &logs, const QString &name)
{
    QFile file(logs + u'/' + name + QStringLiteral(".log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> fields = file.readAll().split('\0');
    QList<QStringList> calls;
    qsizetype at = 0;
    while (at < fields.size() && !fields[at].isEmpty()) {
        const qsizetype count = fields[at].toLongLong();
        QStringList arguments;
        for (qsizetype i = 1; i <= count && at + i < fields.size(); ++i)
            arguments.append(QString::fromUtf8(fields[at + i]));
        calls.append(arguments);
        at += count + 1;
    }
    return calls;
}

} // namespace BundleFixture
