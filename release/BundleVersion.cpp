#include "release/BundleVersion.h"
#include "release/BundleVersionTools.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace BundleVersion {

namespace {
constexpr int toolTimeoutMs = 120'000;
const QString versionKey = QStringLiteral("CFBundleShortVersionString");
} // namespace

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
        // One line: a refusal writes any other line feed as <U+000A>.
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().replace(u'\n', QStringLiteral("; "));
        *error = program + QStringLiteral(" failed") + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString versionOfPlist(const QByteArray &plist, const QString &where, QString *error)
{
    std::optional<QString> version = Bundle::plistString(plist, versionKey);
    if (!version && !plist.startsWith("<?xml")) {
        if (const std::optional<QByteArray> xml = xmlOfBinaryPlist(plist))
            version = Bundle::plistString(*xml, versionKey);
    }
    if (!version || version->trimmed().isEmpty()) {
        *error = where + QStringLiteral(" has no ") + versionKey;
        return {};
    }
    return version->trimmed();
}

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

} // namespace BundleVersion
