#include "ReleaseTool.h"

#include "BundleVersion.h"
#include "core/Versions.h"
#include "update/ManifestSignature.h"
#include "update/PackageDigest.h"
#include "update/ReleaseManifest.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextStream>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace ReleaseTool {

namespace {

const char helpText[] = R"(Usage: quelmari-release <command> [options]

Turns a packaged release of Quelmari Design into what the website publishes.

Commands:
  manifest   Write the release manifest (latest.json) for a disk image.
  sign       Sign a manifest: writes its signature file (latest.json.sig).
  keygen     Make the publisher's Ed25519 signing key.
  verify     Check a manifest's signature against a public key.

quelmari-release manifest --image PKG.dmg --url URL --notes NOTES.txt --out latest.json [options]
  --image PKG.dmg        The disk image to publish. Its size and SHA-256 go into the manifest.
  --url URL              Where the image will be downloadable. Must be https; http only for
                         a loopback host (127.0.0.1, ::1, localhost). The manifest's file name
                         is the URL's last path component.
  --notes NOTES.txt      Release notes, UTF-8, one note per line; blank lines are skipped.
                         A file without any note is refused.
  --out latest.json      Where to write the manifest. With --sign, the signature goes beside
                         it, in the same name with ".sig" appended (latest.json.sig).
  --version V            The version to publish, dotted numbers such as 1.4.2 (no "v").
                         Without it, the version of the application bundle at the top of the
                         image (or of --bundle) is read from its Info.plist.
  --bundle APP           Read the version from this application bundle instead of the image.
  --min-supported V      The lowest version that may go on running; older ones must update.
                         Refused when it is above the version.
  --date YYYY-MM-DD      The release date (default: today).
  --previous OLD.json    The manifest published so far; the version must be above its version.
  --sign KEY             Sign the manifest with this private key (made by keygen).
  The manifest is written in the client's own encoding and read back with the client's
  decoder before anything is written. Nothing is written when a check fails.

quelmari-release sign --manifest latest.json --key KEY
  --manifest FILE        The manifest to sign, exactly as it will be published. It must read
                         as a release manifest.
  --key KEY              The private key (made by keygen).
  Writes the signature beside the manifest, in the same name with ".sig" appended: the
  base64 Ed25519 signature of the manifest's exact bytes and a line feed.

quelmari-release keygen --out KEY
  --out KEY              Where to write the new private key (PEM). The file is created with
                         mode 0600 and must not exist yet. Keep it off the web server.
  Prints the public key, the value of the build setting QUELMARI_UPDATE_PUBLIC_KEY.

quelmari-release verify --manifest latest.json --signature latest.json.sig --public-key K
  --manifest FILE        The manifest exactly as it is published.
  --signature FILE       Its signature file.
  --public-key K         The public key keygen printed, or a file holding it.
  Exit status 0 when the signature is valid, 1 otherwise.

  -h, --help             Show this help.
)";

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

// "--name value" or "--name=value", each option at most once, only the allowed ones.
std::optional<QMap<QString, QString>> parseOptions(const QStringList &arguments, const QStringList &allowed,
                                                   QString *error)
{
    QMap<QString, QString> options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        if (!name.startsWith(QStringLiteral("--"))) {
            *error = QStringLiteral("unexpected argument \"%1\" (see --help)").arg(name);
            return std::nullopt;
        }
        if (const qsizetype equals = name.indexOf(u'='); equals >= 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        name = name.mid(2);
        if (!allowed.contains(name)) {
            *error = QStringLiteral("unknown option --%1 (see --help)").arg(name);
            return std::nullopt;
        }
        if (options.contains(name)) {
            *error = QStringLiteral("--%1 is given twice").arg(name);
            return std::nullopt;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("--%1 needs a value").arg(name);
                return std::nullopt;
            }
            value = arguments.at(++i);
        }
        if (value.isEmpty()) {
            *error = QStringLiteral("--%1 needs a value").arg(name);
            return std::nullopt;
        }
        options.insert(name, value);
    }
    return options;
}

std::optional<QString> missingOption(const QMap<QString, QString> &options, const QStringList &required)
{
    for (const QString &name : required)
        if (!options.contains(name))
            return QStringLiteral("--%1 is required (see --help)").arg(name);
    return std::nullopt;
}

std::optional<QByteArray> readFile(const QString &path, QString *error, qint64 limit = 16 * 1024 * 1024)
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

bool isVersionText(const QString &version)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return dotted.match(version).hasMatch() && versionComponents(version).size() == version.count(u'.') + 1;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The manifest's file name: the URL's last path component, decoded; empty when it has none.
QString checkUrl(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        *error = QStringLiteral("--url \"%1\" is not an absolute URL").arg(text);
        return {};
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host()))) {
        *error = QStringLiteral("--url must be https (http only for a loopback host): %1").arg(text);
        return {};
    }
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(u'/')
        || name.contains(u'\\') || name.contains(QChar(0))) {
        *error = QStringLiteral("--url \"%1\" does not end in a file name").arg(text);
        return {};
    }
    return name;
}

std::optional<QStringList> readNotes(const QString &path, QString *error)
{
    const std::optional<QByteArray> bytes = readFile(path, error);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(*bytes);
    if (decoder.hasError()) {
        *error = QStringLiteral("the notes file %1 is not UTF-8 text").arg(path);
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList notes;
    for (const QString &line : text.split(u'\n')) {
        const QString note = line.trimmed();
        if (!note.isEmpty())
            notes.append(note);
    }
    if (notes.isEmpty()) {
        *error = QStringLiteral("the notes file %1 holds no notes").arg(path);
        return std::nullopt;
    }
    return notes;
}

std::optional<QByteArray> readPrivateKey(const QString &path, QString *error)
{
    const std::optional<QByteArray> pem = readFile(path, error, 64 * 1024);
    if (!pem)
        return std::nullopt;
    if (!ManifestSignature::publicKeyOf(*pem)) {
        *error = QStringLiteral("%1 is not an Ed25519 private key (make one with keygen)").arg(path);
        return std::nullopt;
    }
    return pem;
}

// The signature file for manifest, checked against the key's public half before it is written.
bool writeSignature(const QByteArray &manifest, const QByteArray &privateKey, const QString &path, QString *error)
{
    const auto signature = ManifestSignature::sign(manifest, privateKey);
    const auto publicKey = ManifestSignature::publicKeyOf(privateKey);
    if (!signature || !publicKey || !ManifestSignature::verify(manifest, *signature, *publicKey)) {
        *error = QStringLiteral("signing failed");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*signature) != signature->size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int manifestCommand(const QStringList &arguments)
{
    QString error;
    const auto options = parseOptions(arguments,
                                      {QStringLiteral("image"), QStringLiteral("url"), QStringLiteral("notes"),
                                       QStringLiteral("out"), QStringLiteral("version"), QStringLiteral("bundle"),
                                       QStringLiteral("min-supported"), QStringLiteral("date"),
                                       QStringLiteral("previous"), QStringLiteral("sign")},
                                      &error);
    if (!options)
        return fail(error);
    if (const auto missing = missingOption(*options, {QStringLiteral("image"), QStringLiteral("url"),
                                                      QStringLiteral("notes"), QStringLiteral("out")}))
        return fail(*missing);
    const QString image = options->value(QStringLiteral("image"));
    const QString outPath = options->value(QStringLiteral("out"));
    const QString signaturePath = outPath + QStringLiteral(".sig");

    // Every check comes before the image is read, and everything before anything is written.
    const QString filename = checkUrl(options->value(QStringLiteral("url")), &error);
    if (filename.isEmpty())
        return fail(error);
    const auto notes = readNotes(options->value(QStringLiteral("notes")), &error);
    if (!notes)
        return fail(error);

    const QFileInfo imageInfo(image);
    if (!imageInfo.isFile()) {
        return fail(QStringLiteral("the image %1 is not a file").arg(image));
    }

    QString version = options->value(QStringLiteral("version"));
    QString versionSource = QStringLiteral("--version");
    if (version.isEmpty()) {
        if (options->contains(QStringLiteral("bundle"))) {
            version = BundleVersion::ofBundle(options->value(QStringLiteral("bundle")), &error);
            versionSource = options->value(QStringLiteral("bundle"));
        } else {
            version = BundleVersion::ofImage(image, &error);
            versionSource = QStringLiteral("the bundle in ") + image;
        }
        if (version.isEmpty())
            return fail(QStringLiteral("cannot read the version: ") + error);
    }
    if (!isVersionText(version))
        return fail(QStringLiteral("the version \"%1\" (from %2) is not dotted numbers such as 1.4.2")
                        .arg(version, versionSource));

    std::optional<QString> minSupported;
    if (options->contains(QStringLiteral("min-supported"))) {
        minSupported = options->value(QStringLiteral("min-supported"));
        if (!isVersionText(*minSupported))
            return fail(QStringLiteral("--min-supported \"%1\" is not dotted numbers such as 1.4.2").arg(*minSupported));
        if (compareVersions(*minSupported, version) == ComparisonResult::OrderedDescending)
            return fail(QStringLiteral("--min-supported %1 is above the version %2").arg(*minSupported, version));
    }

    if (options->contains(QStringLiteral("previous"))) {
        const QString previousPath = options->value(QStringLiteral("previous"));
        const auto bytes = readFile(previousPath, &error);
        if (!bytes)
            return fail(error);
        const auto previous = ReleaseManifest::decode(*bytes);
        if (!previous)
            return fail(QStringLiteral("%1 is not a release manifest").arg(previousPath));
        if (compareVersions(version, previous->version) != ComparisonResult::OrderedDescending)
            return fail(QStringLiteral("the version %1 is not above the previous release %2 (%3)")
                            .arg(version, previous->version, previousPath));
    }

    QString date = options->value(QStringLiteral("date"));
    if (date.isEmpty()) {
        date = QDate::currentDate().toString(Qt::ISODate);
    } else {
        static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        if (!shape.match(date).hasMatch() || !QDate::fromString(date, Qt::ISODate).isValid())
            return fail(QStringLiteral("--date \"%1\" is not a date written YYYY-MM-DD").arg(date));
    }

    std::optional<QByteArray> privateKey;
    if (options->contains(QStringLiteral("sign"))) {
        privateKey = readPrivateKey(options->value(QStringLiteral("sign")), &error);
        if (!privateKey)
            return fail(error);
    }

    // Size and digest of the same bytes: a file that changes while it is read is refused.
    const qint64 sizeBefore = imageInfo.size();
    const std::optional<QByteArray> digest = sha256OfFile(image);
    if (!digest)
        return fail(QStringLiteral("cannot read the image %1").arg(image));
    if (QFileInfo(image).size() != sizeBefore)
        return fail(QStringLiteral("the image %1 changed while it was read").arg(image));

    const ReleaseManifest manifest{version, minSupported, date, *notes,
                                   ReleaseArtifact{options->value(QStringLiteral("url")), filename, sizeBefore,
                                                   QString::fromLatin1(digest->toHex()), std::nullopt}};
    const QByteArray encoded = manifest.encode();
    const std::optional<ReleaseManifest> decoded = ReleaseManifest::decode(encoded);
    if (!decoded || *decoded != manifest || decoded->encode() != encoded)
        return fail(QStringLiteral("the manifest does not read back as written; nothing was written"));

    // The manifest is complete in a temporary file before the signature is written, and takes
    // its place only once the signature is there.
    QSaveFile manifestFile(outPath);
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(encoded) != encoded.size())
        return fail(QStringLiteral("cannot write %1: %2").arg(outPath, manifestFile.errorString()));
    if (privateKey && !writeSignature(encoded, *privateKey, signaturePath, &error))
        return fail(error + QStringLiteral("; nothing was written"));
    if (!manifestFile.commit()) {
        if (privateKey)
            QFile::remove(signaturePath);
        return fail(QStringLiteral("cannot write %1: %2").arg(outPath, manifestFile.errorString()));
    }

    out() << "Wrote " << outPath << ": version " << version << ", " << filename << ", " << sizeBefore
          << " bytes, sha256 " << digest->toHex() << "\n";
    if (privateKey)
        out() << "Wrote " << signaturePath << "\n";
    else if (QFileInfo::exists(signaturePath))
        err() << "quelmari-release: warning: " << signaturePath
              << " is left from an earlier release and does not sign this manifest; sign again or remove it\n";
    return 0;
}

int signCommand(const QStringList &arguments)
{
    QString error;
    const auto options = parseOptions(arguments, {QStringLiteral("manifest"), QStringLiteral("key")}, &error);
    if (!options)
        return fail(error);
    if (const auto missing = missingOption(*options, {QStringLiteral("manifest"), QStringLiteral("key")}))
        return fail(*missing);
    const QString manifestPath = options->value(QStringLiteral("manifest"));
    const auto manifest = readFile(manifestPath, &error);
    if (!manifest)
        return fail(error);
    if (!ReleaseManifest::decode(*manifest))
        return fail(QStringLiteral("%1 is not a release manifest").arg(manifestPath));
    const auto privateKey = readPrivateKey(options->value(QStringLiteral("key")), &error);
    if (!privateKey)
        return fail(error);
    const QString signaturePath = manifestPath + QStringLiteral(".sig");
    if (!writeSignature(*manifest, *privateKey, signaturePath, &error))
        return fail(error);
    out() << "Wrote " << signaturePath << "\n";
    return 0;
}

int keygenCommand(const QStringList &arguments)
{
    QString error;
    const auto options = parseOptions(arguments, {QStringLiteral("out")}, &error);
    if (!options)
        return fail(error);
    if (const auto missing = missingOption(*options, {QStringLiteral("out")}))
        return fail(*missing);
    const QString path = options->value(QStringLiteral("out"));

    std::optional<ManifestSignature::KeyPair> pair = ManifestSignature::generateKeyPair();
    if (!pair)
        return fail(QStringLiteral("key generation failed"));

    // Created with mode 0600 in the one call, so the key is never readable by others, not even
    // for a moment; an existing file is never replaced.
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray &pem = pair->privateKeyPem;
    qsizetype written = 0;
    while (written < pem.size()) {
        const ssize_t n = ::write(fd, pem.constData() + written, size_t(pem.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == pem.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    pair->privateKeyPem.fill('\0');
    if (!complete) {
        ::unlink(nativePath.constData());
        return fail(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(savedErrno))));
    }
    out() << pair->publicKeyText << "\n";
    return 0;
}

int verifyCommand(const QStringList &arguments)
{
    QString error;
    const auto options = parseOptions(
        arguments, {QStringLiteral("manifest"), QStringLiteral("signature"), QStringLiteral("public-key")}, &error);
    if (!options)
        return fail(error);
    if (const auto missing = missingOption(
            *options, {QStringLiteral("manifest"), QStringLiteral("signature"), QStringLiteral("public-key")}))
        return fail(*missing);

    QByteArray publicKey = options->value(QStringLiteral("public-key")).toUtf8();
    if (!ManifestSignature::decodePublicKey(publicKey)) {
        const QString path = options->value(QStringLiteral("public-key"));
        const auto fromFile = QFileInfo(path).isFile() ? readFile(path, &error, 4096) : std::nullopt;
        if (!fromFile || !ManifestSignature::decodePublicKey(*fromFile))
            return fail(QStringLiteral("--public-key is neither a public key as keygen prints it nor a file holding one"));
        publicKey = *fromFile;
    }
    const auto manifest = readFile(options->value(QStringLiteral("manifest")), &error);
    if (!manifest)
        return fail(error);
    const auto signature = readFile(options->value(QStringLiteral("signature")), &error, 4096);
    if (!signature)
        return fail(error);
    if (!ManifestSignature::decodeSignature(*signature))
        return fail(QStringLiteral("%1 is not a signature file (base64 of 64 bytes)").arg(options->value(QStringLiteral("signature"))));
    if (!ManifestSignature::verify(*manifest, *signature, publicKey))
        return fail(QStringLiteral("the signature does not match this manifest and key"));
    out() << "Signature valid\n";
    return 0;
}

} // namespace

int run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (see --help)"));
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))
        || arguments.first() == QStringLiteral("help")) {
        out() << helpText;
        return 0;
    }
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    int status = 1;
    if (command == QStringLiteral("manifest"))
        status = manifestCommand(rest);
    else if (command == QStringLiteral("sign"))
        status = signCommand(rest);
    else if (command == QStringLiteral("keygen"))
        status = keygenCommand(rest);
    else if (command == QStringLiteral("verify"))
        status = verifyCommand(rest);
    else
        status = fail(QStringLiteral("unknown command \"%1\" (see --help)").arg(command));
    out().flush();
    err().flush();
    return status;
}

} // namespace ReleaseTool
