#include "ApplyScriptRun.h"

#include "BundleFixture.h"
#include "DiskImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

ApplyScriptRun::ApplyScriptRun(const QString &work)
    : work(work),
      target(path(QStringLiteral("Applications/Quelmari Design.app"))),
      package(path(QStringLiteral("pkg.dmg"))),
      image(path(QStringLiteral("image"))),
      state(path(QStringLiteral("state"))),
      marker(path(QStringLiteral("marker"))),
      script(path(QStringLiteral("apply_update.sh")))
{
}

QString ApplyScriptRun::packageSha256() const
{
    QFile file(package);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? QString::fromLatin1(hash.result().toHex()) : QString();
}

bool ApplyScriptRun::makeFolders() const
{
    return QDir().mkpath(image) && QDir().mkpath(state) && (wrappers.isEmpty() || QDir().mkpath(wrappers));
}

bool ApplyScriptRun::install(const QString &label) const
{
    const QFileInfo at(target);
    return BundleFixture::makeBundle(at.path(), at.fileName(), label);
}

bool ApplyScriptRun::addNewBundle(const QString &app, BundleFixture::Start start) const
{
    return BundleFixture::makeBundle(image, app, QStringLiteral("new"), start);
}

QString ApplyScriptRun::confirmation() const
{
    return QFileInfo(script).absolutePath() + QStringLiteral("/launch_confirmed");
}

bool ApplyScriptRun::makePackage() const
{
    return DiskImage::make(image, package);
}

bool ApplyScriptRun::writeScript(const QString &text) const
{
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(script);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QProcessEnvironment ApplyScriptRun::environment() const
{
    const QString standIns = BundleFixture::standInDir();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), (wrappers.isEmpty() ? QString() : wrappers + u':') + standIns + u':'
                                                   + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("TMPDIR"), state);
    environment.insert(QStringLiteral("QUELMARI_TEST_MARKER"), marker);
    environment.insert(QStringLiteral("QUELMARI_TEST_CONFIRMATION"), confirmation());
    environment.insert(QStringLiteral("QUELMARI_TEST_STANDINS"), standIns);
    return environment;
}

QStringList ApplyScriptRun::command() const
{
    return {QStringLiteral("/bin/bash"), script};
}

void ApplyScriptRun::start(QProcess &bash, const QProcessEnvironment &environment) const
{
    bash.setProcessEnvironment(environment);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("/bin/bash"), {script});
}

int ApplyScriptRun::run(const QProcessEnvironment &environment, int timeoutMs, QByteArray *output) const
{
    return BundleFixture::run(QStringLiteral("/bin/bash"), {script}, environment, timeoutMs, output);
}
