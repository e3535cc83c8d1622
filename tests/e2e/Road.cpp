#include "Road.h"

#include "DiskImage.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <signal.h>

namespace {

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

Road::Road()
{
    QDir().mkpath(home() + QStringLiteral("/Downloads"));
    QDir().mkpath(applications());
}

Road::~Road()
{
    stopAll();
}

bool Road::copyBundle(const QString &from, const QString &to, const QString &version)
{
    if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}))
        return false;
    QFile plist(to + QStringLiteral("/Contents/Info.plist"));
    if (!plist.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(plist.readAll());
    plist.close();
    static const QRegularExpression versionEntry(
        QStringLiteral("(<key>CFBundleShortVersionString</key>\\s*<string>)[^<]*(</string>)"));
    text.replace(versionEntry, QStringLiteral("\\1") + version + QStringLiteral("\\2"));
    if (!plist.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return plist.write(text.toUtf8()) > 0;
}

QString Road::bundleVersion(const QString &bundle)
{
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!plist.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression versionEntry(
        QStringLiteral("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)</string>"));
    return versionEntry.match(QString::fromUtf8(plist.readAll())).captured(1);
}

QByteArray Road::sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool Road::releaseTool(const QStringList &arguments, QByteArray *out)
{
    return run(QStringLiteral(QUELMARI_RELEASE_TOOL), arguments, out);
}

QByteArray Road::makeSigningKey(const QString &path)
{
    QByteArray out;
    if (!releaseTool({QStringLiteral("keygen"), QStringLiteral("--out"), path}, &out))
        return {};
    return out.trimmed();
}

bool Road::publish(TestHttpServer &server, const QString &bundleSource, const Release &release)
{
    const QString content = root() + QStringLiteral("/image");
    if (!QDir().mkpath(content)
        || !copyBundle(bundleSource, content + QStringLiteral("/Quelmari Design.app"), QStringLiteral("1.1.0")))
        return false;
    if (release.start != Release::Start::Normally) {
        // In the executable's place, under its name: the bundle is as the application's otherwise.
        const QString executable = content + QStringLiteral("/Quelmari Design.app/Contents/MacOS/QuelmariDesign");
        const QByteArray text = release.start == Release::Start::CrashesAtOnce
            ? "#!/bin/sh\nulimit -c 0\ndate +%s%N >\"$HOME/new-version-crashed\"\nkill -SEGV $$\n"
            : "#!/bin/sh\nwhile :; do sleep 1; done\n";
        QFile file(executable);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            return false;
        file.close();
    }
    const QString image = root() + u'/' + packageName();
    if (release.brokenImage) {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(300'000, 'x')) != 300'000)
            return false;
    } else if (!DiskImage::make(content, image, QStringLiteral("QuelmariDesign"))) {
        return false;
    }

    // The publisher's commands: the version comes from the bundle inside the image.
    const QString notes = root() + QStringLiteral("/notes.txt");
    QFile notesFile(notes);
    if (!notesFile.open(QIODevice::WriteOnly) || notesFile.write(QStringLiteral("新的画布工具\n更快的启动\n").toUtf8()) <= 0)
        return false;
    notesFile.close();
    const QString manifestFile = root() + QStringLiteral("/latest.json");
    QStringList arguments{QStringLiteral("manifest"), QStringLiteral("--image"), image, QStringLiteral("--url"),
                          server.url(packagePath()).toString(), QStringLiteral("--notes"), notes,
                          QStringLiteral("--date"), QStringLiteral("2026-12-30"), QStringLiteral("--out"), manifestFile};
    if (release.brokenImage) // nothing to read the version from
        arguments << QStringLiteral("--version") << QStringLiteral("1.1.0");
    if (!release.minSupported.isEmpty())
        arguments << QStringLiteral("--min-supported") << release.minSupported;
    if (!release.signingKey.isEmpty())
        arguments << QStringLiteral("--sign") << release.signingKey;
    if (!release.deltaFrom.isEmpty()) {
        // The publisher's delta from the running version's bundle to the one in the image.
        const QString from = bundleVersion(release.deltaFrom);
        if (!releaseTool({QStringLiteral("delta"), QStringLiteral("--from"), release.deltaFrom, QStringLiteral("--to"),
                          content + QStringLiteral("/Quelmari Design.app"), QStringLiteral("--out"), deltaFile()}))
            return false;
        arguments << QStringLiteral("--delta") << from + u'=' + deltaFile() << QStringLiteral("--delta-url")
                  << from + u'=' + server.url(deltaPath()).toString();
    }
    if (!releaseTool(arguments))
        return false;

    QFile written(manifestFile);
    if (!written.open(QIODevice::ReadOnly))
        return false;
    QByteArray manifest = written.readAll();
    if (release.wrongDigest) {
        QJsonObject object = QJsonDocument::fromJson(manifest).object();
        QJsonObject artifact = object.value(QStringLiteral("macos")).toObject();
        artifact.insert(QStringLiteral("sha256"), QString(64, u'0'));
        object.insert(QStringLiteral("macos"), artifact);
        manifest = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    server.setRoute(QStringLiteral("/releases/latest.json"), TestHttpServer::Route::ok(manifest, "application/json"));
    if (!release.signingKey.isEmpty())
        server.setRoute(QStringLiteral("/releases/latest.json.sig"), TestHttpServer::Route::file(manifestFile + QStringLiteral(".sig")));
    server.setRoute(packagePath(), TestHttpServer::Route::file(image));
    if (!release.deltaFrom.isEmpty()) {
        QFile delta(deltaFile());
        if (!delta.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = delta.readAll();
        server.setRoute(deltaPath(), TestHttpServer::Route::ok(release.brokenDelta ? QByteArray(bytes.size(), 'x') : bytes));
    }
    return true;
}

QProcessEnvironment Road::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

QProcess *Road::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment());
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(installedBundle() + QStringLiteral("/Contents/MacOS/QuelmariDesign"), {});
    m_process->waitForStarted(10000);
    return m_process.get();
}

QStringList Road::windows(const QString &titleRegex)
{
    QByteArray out;
    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titleRegex},
        &out, 10000);
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

QString Road::waitForWindow(const QString &titleRegex, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList found = windows(titleRegex);
        if (!found.isEmpty())
            return found.last();
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return {};
}

bool Road::waitForNoWindow(const QString &titleRegex, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!windows(titleRegex).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

bool Road::pressKeys(const QString &windowId, const QStringList &keys)
{
    // Focus first: with no window manager the key presses go to the focused window.
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId}))
        return false;
    QTest::qWait(150);
    for (const QString &key : keys) {
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}))
            return false;
        QTest::qWait(100);
    }
    return true;
}

qint64 Road::windowPid(const QString &windowId)
{
    QByteArray out;
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), windowId}, &out, 10000))
        return -1;
    return out.trimmed().toLongLong();
}

int Road::stopAll()
{
    // Every process whose executable lies under this road's folder, the relaunched one included.
    const QString prefix = root() + u'/';
    int stopped = 0;
    QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (procs.hasNext()) {
        const QString pidDir = procs.next();
        bool ok = false;
        const qint64 pid = QFileInfo(pidDir).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        const QString exe = QFile::symLinkTarget(pidDir + QStringLiteral("/exe"));
        QFile cmdline(pidDir + QStringLiteral("/cmdline"));
        const QString script = cmdline.open(QIODevice::ReadOnly) ? QFile::decodeName(cmdline.readAll().split('\0').value(1)) : QString();
        const bool fromBundle = exe.startsWith(prefix) || (script.startsWith(prefix) && script.contains(QStringLiteral(".app/Contents/MacOS/")));
        if (fromBundle && ::kill(pid_t(pid), SIGTERM) == 0)
            ++stopped;
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    return stopped;
}
