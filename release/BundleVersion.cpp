#include "BundleVersion.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace BundleVersion {

namespace {

constexpr int toolTimeoutMs = 120'000;
const QString versionKey = QStringLiteral("CFBundleShortVersionString");

// Runs a tool to its end; its standard output, or nothing with *error set.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        *error = program + QStringLiteral(" could not be started: ") + process.errorString();
        return std::nullopt;
    }
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        *error = program + QStringLiteral(" did not finish in time");
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        *error = program + QStringLiteral(" failed") + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString versionOfPlist(const QByteArray &plist, const QString &where, QString *error)
{
    std::optional<QString> version = Bundle::plistString(plist, versionKey);
#ifdef Q_OS_MACOS
    // A bundle may carry its property list in binary form; plutil turns it into XML.
    if (!version && !plist.startsWith("<?xml")) {
        QTemporaryDir dir;
        QFile copy(dir.filePath(QStringLiteral("Info.plist")));
        if (dir.isValid() && copy.open(QIODevice::WriteOnly) && copy.write(plist) == plist.size()) {
            copy.close();
            QString ignored;
            if (const auto xml = runTool(QStringLiteral("/usr/bin/plutil"),
                                         {QStringLiteral("-convert"), QStringLiteral("xml1"), QStringLiteral("-o"),
                                          QStringLiteral("-"), copy.fileName()},
                                         &ignored))
                version = Bundle::plistString(*xml, versionKey);
        }
    }
#endif
    if (!version || version->trimmed().isEmpty()) {
        *error = where + QStringLiteral(" has no ") + versionKey;
        return {};
    }
    return version->trimmed();
}

#ifdef Q_OS_MACOS
QString ofImageWithHdiutil(const QString &imagePath, QString *error)
{
    const QString hdiutil = QStringLiteral("/usr/bin/hdiutil");
    QTemporaryDir mountPoint;
    if (!mountPoint.isValid()) {
        *error = QStringLiteral("could not create a mount point: ") + mountPoint.errorString();
        return {};
    }
    if (!runTool(hdiutil,
                 {QStringLiteral("attach"), imagePath, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                  QStringLiteral("-mountpoint"), mountPoint.path(), QStringLiteral("-quiet")},
                 error))
        return {};
    const QStringList bundles =
        QDir(mountPoint.path()).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoSymLinks);
    QString version;
    if (bundles.size() != 1)
        *error = QStringLiteral("the image holds %1 application bundles at its top, not one").arg(bundles.size());
    else
        version = ofBundle(mountPoint.filePath(bundles.first()), error);
    QString ignored;
    if (!runTool(hdiutil, {QStringLiteral("detach"), mountPoint.path(), QStringLiteral("-quiet")}, &ignored))
        runTool(hdiutil, {QStringLiteral("detach"), mountPoint.path(), QStringLiteral("-quiet"), QStringLiteral("-force")},
                &ignored);
    return version;
}
#else
QString ofImageWithBsdtar(const QString &imagePath, QString *error)
{
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        *error = QStringLiteral("bsdtar is needed to read the version from the image (install libarchive-tools), "
                                "or give --version or --bundle");
        return {};
    }
    const auto listing = runTool(bsdtar, {QStringLiteral("-t"), QStringLiteral("-f"), imagePath}, error);
    if (!listing)
        return {};
    static const QRegularExpression infoPlist(QStringLiteral("^(?:\\./)?[^/]+\\.app/Contents/Info\\.plist$"));
    QStringList entries;
    for (const QString &entry : QString::fromUtf8(*listing).split(u'\n', Qt::SkipEmptyParts))
        if (infoPlist.match(entry).hasMatch())
            entries.append(entry);
    if (entries.size() != 1) {
        *error = QStringLiteral("the image holds %1 application bundles at its top, not one").arg(entries.size());
        return {};
    }
    const auto plist = runTool(bsdtar, {QStringLiteral("-x"), QStringLiteral("-O"), QStringLiteral("-f"), imagePath,
                                        entries.first()},
                               error);
    if (!plist)
        return {};
    return versionOfPlist(*plist, entries.first(), error);
}
#endif

} // namespace

QString ofBundle(const QString &bundlePath, QString *error)
{
    const QString path = QDir(bundlePath).filePath(QStringLiteral("Contents/Info.plist"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
        return {};
    }
    return versionOfPlist(file.readAll(), path, error);
}

QString ofImage(const QString &imagePath, QString *error)
{
#ifdef Q_OS_MACOS
    return ofImageWithHdiutil(imagePath, error);
#else
    return ofImageWithBsdtar(imagePath, error);
#endif
}

} // namespace BundleVersion
