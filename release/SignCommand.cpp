#include "SignCommand.h"

#include "ToolSupport.h"
#include "update/ManifestSignature.h"
#include "update/ReleaseManifest.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace ReleaseTool {

namespace {

constexpr int defaultExpiryDays = 30;
constexpr int longestExpiryDays = 366;

QList<QCommandLineOption> signOptions()
{
    return QList<QCommandLineOption>{
               CommandLine::option(QStringLiteral("manifest"), QStringLiteral("FILE"),
                                   QStringLiteral("The manifest to sign, exactly as it will be published. It must read\n"
                                                  "as a release manifest whose expiry is still ahead, unless\n"
                                                  "--expires-in or --expires give it a new one.")),
               CommandLine::option(QStringLiteral("key"), QStringLiteral("KEY"),
                                   QStringLiteral("The private key (made by keygen). A key file open to others,\n"
                                                  "or read through a symbolic link, gets a warning."))}
        + expiryOptions();
}

// The manifest with its "expires" set, every other key kept.
QByteArray withExpiry(const QByteArray &manifest, const QString &expires)
{
    QJsonObject object = QJsonDocument::fromJson(manifest).object();
    object.insert(QLatin1StringView("expires"), expires);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Signing what a signed client refuses anyway helps no one.
bool checkStillValid(const ReleaseManifest &manifest, const QString &path, QString *error)
{
    const std::optional<QDateTime> expiry =
        manifest.expires ? ReleaseManifest::readExpiry(*manifest.expires) : std::nullopt;
    if (!manifest.expires)
        *error = QStringLiteral("%1 has no expiry (\"expires\"); give it one with --expires-in or --expires").arg(path);
    else if (!expiry)
        *error = QStringLiteral("the expiry \"%1\" in %2 is not a UTC time such as 2027-01-29T12:00:00Z")
                     .arg(*manifest.expires, path);
    else if (*expiry <= QDateTime::currentDateTimeUtc())
        *error = QStringLiteral("%1 expired at %2; give it a new expiry with --expires-in or --expires")
                     .arg(path, *manifest.expires);
    else
        return true;
    return false;
}

int runSign(const QStringList &arguments)
{
    CommandLine line(signOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("manifest"), QStringLiteral("key")}, &error))
        return fail(error);
    const QString manifestPath = line.value(QStringLiteral("manifest"));
    auto manifest = readFile(manifestPath, &error);
    if (!manifest)
        return fail(error);
    if (!ReleaseManifest::decode(*manifest))
        return fail(QStringLiteral("%1 is not a release manifest").arg(manifestPath));
    const bool newExpiry = expiryGiven(line);
    if (newExpiry) {
        const std::optional<QString> expires = expiryOf(line, &error);
        if (!expires)
            return fail(error);
        manifest = withExpiry(*manifest, *expires);
    }
    const std::optional<ReleaseManifest> decoded = ReleaseManifest::decode(*manifest);
    if (!decoded)
        return fail(QStringLiteral("%1 is not a release manifest").arg(manifestPath));
    if (!checkStillValid(*decoded, manifestPath, &error))
        return fail(error);
    const auto privateKey = readPrivateKey(line.value(QStringLiteral("key")), &error);
    if (!privateKey)
        return fail(error);
    // A new expiry: the manifest takes its place only once its signature is there.
    const QString signaturePath = manifestPath + QStringLiteral(".sig");
    if (!writeSignature(*manifest, *privateKey, signaturePath, &error))
        return fail(error);
    if (newExpiry) {
        if (!writeFile(manifestPath, *manifest, &error)) {
            QFile::remove(signaturePath);
            return fail(error);
        }
        out() << "Wrote " << escaped(manifestPath) << ": expires " << *decoded->expires << "\n";
    }
    out() << "Wrote " << escaped(signaturePath) << "\n";
    return 0;
}

} // namespace

Command signCommand()
{
    return {QStringLiteral("sign"), QStringLiteral("Sign a manifest: writes its signature file (latest.json.sig)."),
            QStringLiteral("sign --manifest latest.json --key KEY"), signOptions(),
            QStringLiteral("Writes the signature beside the manifest, in the same name with \".sig\" appended: the\n"
                           "base64 Ed25519 signature of the manifest's exact bytes and a line feed. With\n"
                           "--expires-in or --expires the manifest's expiry is replaced first. Sign again this way\n"
                           "before it passes, or clients with a publisher key stop accepting the release.\n"
                           "Files are written beside their names and renamed over them, never through a link."),
            runSign};
}

namespace {

// The key still signs; the warning says where it is less private than keygen made it.
void warnAboutKeyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat link {};
    struct stat target {};
    if (::lstat(native.constData(), &link) != 0 || ::stat(native.constData(), &target) != 0 || !S_ISREG(target.st_mode))
        return;
    if (S_ISLNK(link.st_mode))
        warn(QStringLiteral("the key %1 is read through a symbolic link (to %2); keep the key file itself "
                            "there, mode 0600, where no one else can change it")
                 .arg(path, QFile::symLinkTarget(path)));
    if ((target.st_mode & 077) != 0)
        warn(QStringLiteral("the key %1 is open to others (mode %2); keygen makes it 0600: chmod 600 %1")
                 .arg(path, QStringLiteral("%1").arg(uint(target.st_mode & 07777), 4, 8, QLatin1Char('0'))));
}

} // namespace

std::optional<QByteArray> readPrivateKey(const QString &path, QString *error)
{
    const std::optional<QByteArray> pem = readFile(path, error, 64 * 1024);
    if (!pem)
        return std::nullopt;
    if (!ManifestSignature::publicKeyOf(*pem)) {
        *error = QStringLiteral("%1 is not an Ed25519 private key (make one with keygen)").arg(path);
        return std::nullopt;
    }
    warnAboutKeyFile(path);
    return pem;
}

bool writeSignature(const QByteArray &manifest, const QByteArray &privateKey, const QString &path, QString *error)
{
    const auto signature = ManifestSignature::sign(manifest, privateKey);
    const auto publicKey = ManifestSignature::publicKeyOf(privateKey);
    if (!signature || !publicKey || !ManifestSignature::verify(manifest, *signature, *publicKey)) {
        *error = QStringLiteral("signing failed");
        return false;
    }
    return writeFile(path, *signature, error);
}

QList<QCommandLineOption> expiryOptions()
{
    return {CommandLine::option(QStringLiteral("expires-in"), QStringLiteral("DAYS"),
                                QStringLiteral("Clients with a publisher key accept the signed manifest for this\n"
                                               "many days from now, 1 to 366 ('manifest' writes 30 without it).")),
            CommandLine::option(QStringLiteral("expires"), QStringLiteral("TIME"),
                                QStringLiteral("Or until this UTC time, written as 2027-01-29T12:00:00Z."))};
}

bool expiryGiven(const CommandLine &line)
{
    return line.isSet(QStringLiteral("expires-in")) || line.isSet(QStringLiteral("expires"));
}

std::optional<QString> expiryOf(const CommandLine &line, QString *error)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool inDays = line.isSet(QStringLiteral("expires-in"));
    if (inDays && line.isSet(QStringLiteral("expires"))) {
        *error = QStringLiteral("give --expires-in or --expires, not both");
        return std::nullopt;
    }
    if (line.isSet(QStringLiteral("expires"))) {
        const QString text = line.value(QStringLiteral("expires"));
        const std::optional<QDateTime> moment = ReleaseManifest::readExpiry(text);
        if (!moment) {
            *error = QStringLiteral("--expires \"%1\" is not a UTC time such as 2027-01-29T12:00:00Z").arg(text);
            return std::nullopt;
        }
        if (*moment <= now) {
            *error = QStringLiteral("--expires %1 is not in the future").arg(text);
            return std::nullopt;
        }
        return text;
    }
    int days = defaultExpiryDays;
    if (inDays) {
        bool ok = false;
        const QString text = line.value(QStringLiteral("expires-in"));
        days = text.toInt(&ok);
        if (!ok || days < 1 || days > longestExpiryDays || text.trimmed() != text || text.startsWith(u'+')) {
            *error = QStringLiteral("--expires-in \"%1\" is not a number of days from 1 to %2").arg(text).arg(longestExpiryDays);
            return std::nullopt;
        }
    }
    return ReleaseManifest::writeExpiry(now.addDays(days));
}

} // namespace ReleaseTool
