#include "ManifestCommand.h"

#include "BundleVersion.h"
#include "SignCommand.h"
#include "ToolSupport.h"
#include "core/Versions.h"
#include "update/BundleDelta.h"
#include "update/PackageDigest.h"
#include "update/PackageFileName.h"
#include "update/ReleaseManifest.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

namespace ReleaseTool {

namespace {

// The command line as given; an option left out is empty (an empty value is refused).
struct ManifestOptions
{
    QString image;
    QString url;
    QString fileName;
    QString notes;
    QString out;
    QString version;
    QString bundle;
    QString minSupported;
    QString date;
    QString previous;
    QString signingKey;
    QString expires; // as the manifest carries it, already checked
    QStringList deltas;    // VERSION=FILE
    QStringList deltaUrls; // VERSION=URL
};

// A delta offered beside the image, checked: where it is, where it will be, what it applies to.
struct CheckedDelta
{
    QString from;
    QString url;
    QString path;
    qint64 size = 0; // as the checks saw it
};

// What the checks establish before the image is read.
struct CheckedRelease
{
    QString filename;
    QStringList notes;
    qint64 imageSize = 0; // as the checks saw it
    QString version;
    std::optional<QString> minSupported;
    QString date;
    std::optional<QByteArray> privateKey;
    QString expires;
    QList<CheckedDelta> deltas;
};

// The manifest as it will be written: what the client's decoder reads back from its bytes.
struct BuiltManifest
{
    ReleaseManifest manifest;
    QByteArray encoded;
};

QList<QCommandLineOption> manifestOptions()
{
    const auto option = CommandLine::option;
    return QList<QCommandLineOption>{
        option(QStringLiteral("image"), QStringLiteral("PKG.dmg"),
               QStringLiteral("The disk image to publish. Its size and SHA-256 go into the manifest.")),
        option(QStringLiteral("url"), QStringLiteral("URL"),
               QStringLiteral("Where the image will be downloadable. Must be https; http only for\n"
                              "a loopback host (127.0.0.1, ::1, localhost). The manifest's file name\n"
                              "is the URL's last path component; one the client would not keep (a\n"
                              "leading dot, a control or format character) is refused, and so is one\n"
                              "that does not end in .dmg (give --file-name then). A user name or\n"
                              "password, and a control or format character anywhere in the URL\n"
                              "(percent-encoded too), are refused.")),
        option(QStringLiteral("file-name"), QStringLiteral("NAME.dmg"),
               QStringLiteral("The manifest's file name, when the URL's last component is none\n"
                              "(https://host/get?file=X.dmg). The client's rule for names applies,\n"
                              "and it must end in .dmg.")),
        option(QStringLiteral("notes"), QStringLiteral("NOTES.txt"),
               QStringLiteral("Release notes, UTF-8, one note per line; blank lines are skipped.\n"
                              "A file without any note is refused, and so is a line with a control\n"
                              "or format character (a byte order mark inside, say), by its number.")),
        option(QStringLiteral("out"), QStringLiteral("latest.json"),
               QStringLiteral("Where to write the manifest. With --sign, the signature goes beside\n"
                              "it, in the same name with \".sig\" appended (latest.json.sig). Each is\n"
                              "written beside its name and renamed over it: a symbolic link there\n"
                              "is replaced, never written through.")),
        option(QStringLiteral("version"), QStringLiteral("V"),
               QStringLiteral("The version to publish, dotted numbers such as 1.4.2 (no \"v\").\n"
                              "Without it, the version of the application bundle at the top of the\n"
                              "image (or of --bundle) is read from its Info.plist.")),
        option(QStringLiteral("bundle"), QStringLiteral("APP"),
               QStringLiteral("Read the version from this application bundle instead of the image.")),
        option(QStringLiteral("min-supported"), QStringLiteral("V"),
               QStringLiteral("The lowest version that may go on running; older ones must update.\n"
                              "Refused when it is above the version.")),
        option(QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("The release date (default: today).")),
        option(QStringLiteral("previous"), QStringLiteral("OLD.json"),
               QStringLiteral("The manifest published so far, a regular file (a FIFO or a folder is\n"
                              "refused); the version must be above its version.")),
        option(QStringLiteral("delta"), QStringLiteral("VERSION=FILE"),
               QStringLiteral("A delta made by 'delta' from the bundle of VERSION (below the version\n"
                              "published) to this one; its size and SHA-256 go into the manifest.\n"
                              "May be given once per earlier version, each with its --delta-url.\n"
                              "With --bundle, the delta must lead to that bundle's tree.")),
        option(QStringLiteral("delta-url"), QStringLiteral("VERSION=URL"),
               QStringLiteral("Where the delta of VERSION will be downloadable; the rules of --url\n"
                              "apply, but for its file name.")),
        option(QStringLiteral("sign"), QStringLiteral("KEY"),
               QStringLiteral("Sign the manifest with this private key (made by keygen). A key file\n"
                              "open to others, or read through a symbolic link, gets a warning.")),
    } + expiryOptions();
}

ManifestOptions optionsOf(const CommandLine &line, const QString &expires)
{
    return {
        line.value(QStringLiteral("image")),
        line.value(QStringLiteral("url")),
        line.value(QStringLiteral("file-name")),
        line.value(QStringLiteral("notes")),
        line.value(QStringLiteral("out")),
        line.value(QStringLiteral("version")),
        line.value(QStringLiteral("bundle")),
        line.value(QStringLiteral("min-supported")),
        line.value(QStringLiteral("date")),
        line.value(QStringLiteral("previous")),
        line.value(QStringLiteral("sign")),
        expires,
        line.values(QStringLiteral("delta")),
        line.values(QStringLiteral("delta-url")),
    };
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Why the client would keep no package under name; nothing when it would.
std::optional<QString> nameRefusal(const QString &name)
{
    if (packageFileName(name) == name)
        return std::nullopt;
    if (name.startsWith(u'.'))
        return QStringLiteral("it starts with a dot");
    if (const std::optional<Unprintable> c = firstControlOrFormat(name))
        return QStringLiteral("it holds ") + c->description;
    return QStringLiteral("it starts with a dot or holds a control or format character");
}

// The client keeps the package under this name, and its cleanup finds only .dmg images there.
bool isImageName(const QString &name)
{
    return name.endsWith(QStringLiteral(".dmg"), Qt::CaseInsensitive);
}

// The rules every address in the manifest follows, with the option's name in its refusals.
std::optional<QUrl> checkAddress(const QString &option, const QString &text, QString *error)
{
    if (const std::optional<Unprintable> c = firstControlOrFormat(text)) {
        *error = QStringLiteral("%1 \"%2\" holds %3 (character %4); control and format characters are refused")
                     .arg(option, text, c->description)
                     .arg(c->index + 1);
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        *error = QStringLiteral("%1 \"%2\" is not an absolute URL").arg(option, text);
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host()))) {
        *error = QStringLiteral("%1 must be https (http only for a loopback host): %2").arg(option, text);
        return std::nullopt;
    }
    // The manifest is public: what stands before the "@" would be published with it.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@')) {
        *error = QStringLiteral("%1 %2 carries a user name or password (user:password@); the manifest would "
                                "publish it, and the client downloads without one")
                     .arg(option, url.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded));
        return std::nullopt;
    }
    return url;
}

bool checkPercentEncoded(const QString &option, const QString &text, QString *error)
{
    if (const std::optional<Unprintable> c = firstControlOrFormat(QUrl::fromPercentEncoding(text.toUtf8()))) {
        *error = QStringLiteral("%1 \"%2\" holds %3, percent-encoded; control and format characters are refused")
                     .arg(option, text, c->description);
        return false;
    }
    return true;
}

// The manifest's file name: --file-name, or else the URL's last path component, decoded; empty
// when refused.
QString checkUrl(const QString &text, const QString &fileName, QString *error)
{
    const std::optional<QUrl> checked = checkAddress(QStringLiteral("--url"), text, error);
    if (!checked)
        return {};
    const QUrl &url = *checked;
    QString name = fileName;
    if (name.isEmpty()) {
        name = url.fileName(QUrl::FullyDecoded);
        if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(u'/')
            || name.contains(u'\\') || name.contains(QChar(0))) {
            *error = QStringLiteral("--url \"%1\" does not end in a file name").arg(text);
            return {};
        }
        if (const std::optional<QString> reason = nameRefusal(name)) {
            *error = QStringLiteral("--url \"%1\" ends in a file name the client refuses: %2").arg(text, *reason);
            return {};
        }
    }
    if (!checkPercentEncoded(QStringLiteral("--url"), text, error))
        return {};
    if (!fileName.isEmpty()) {
        if (fileName.contains(u'/') || fileName.contains(u'\\')) {
            *error = QStringLiteral("--file-name \"%1\" is a path; give the file name alone").arg(fileName);
            return {};
        }
        if (const std::optional<QString> reason = nameRefusal(fileName)) {
            *error = QStringLiteral("--file-name \"%1\" is a name the client refuses: %2").arg(fileName, *reason);
            return {};
        }
        if (!isImageName(fileName)) {
            *error = QStringLiteral("--file-name \"%1\" does not end in .dmg: the client's cleanup finds only .dmg "
                                    "images").arg(fileName);
            return {};
        }
    } else if (!isImageName(name)) {
        *error = QStringLiteral("--url \"%1\" gives the file name \"%2\", which does not end in .dmg: the client "
                                "keeps the package under that name and its cleanup finds only .dmg images; give "
                                "the name with --file-name NAME.dmg")
                     .arg(text, name);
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
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString note = lines.at(i).trimmed();
        // The offer shows each note as it is: an escape sequence, a direction override or a
        // byte order mark left from joining two files would go out to every user.
        if (const std::optional<Unprintable> c = firstControlOrFormat(note)) {
            *error = QStringLiteral("the notes file %1, line %2, holds %3; notes are plain text without control or "
                                    "format characters")
                         .arg(path)
                         .arg(i + 1)
                         .arg(c->description);
            return std::nullopt;
        }
        if (!note.isEmpty())
            notes.append(note);
    }
    if (notes.isEmpty()) {
        *error = QStringLiteral("the notes file %1 holds no notes").arg(path);
        return std::nullopt;
    }
    return notes;
}

// --version, or else the version of --bundle, or else of the bundle in the image; empty when refused.
QString versionOf(const ManifestOptions &options, QString *error)
{
    QString version = options.version;
    QString source = QStringLiteral("--version");
    if (version.isEmpty()) {
        if (!options.bundle.isEmpty()) {
            version = BundleVersion::ofBundle(options.bundle, error);
            source = options.bundle;
        } else {
            version = BundleVersion::ofImage(options.image, error);
            source = QStringLiteral("the bundle in ") + options.image;
        }
        if (version.isEmpty()) {
            *error = QStringLiteral("cannot read the version: ") + *error;
            return {};
        }
    }
    if (!isVersionText(version)) {
        *error = QStringLiteral("the version \"%1\" (from %2) is not dotted numbers such as 1.4.2").arg(version, source);
        return {};
    }
    return version;
}

bool checkMinSupported(const QString &minSupported, const QString &version, QString *error)
{
    if (!isVersionText(minSupported)) {
        *error = QStringLiteral("--min-supported \"%1\" is not dotted numbers such as 1.4.2").arg(minSupported);
        return false;
    }
    if (compareVersions(minSupported, version) == ComparisonResult::OrderedDescending) {
        *error = QStringLiteral("--min-supported %1 is above the version %2").arg(minSupported, version);
        return false;
    }
    return true;
}

bool checkAbovePrevious(const QString &previousPath, const QString &version, QString *error)
{
    const auto bytes = readFile(previousPath, error, 16 * 1024 * 1024, FileKind::Regular);
    if (!bytes)
        return false;
    const auto previous = ReleaseManifest::decode(*bytes);
    if (!previous) {
        *error = QStringLiteral("%1 is not a release manifest").arg(previousPath);
        return false;
    }
    if (compareVersions(version, previous->version) != ComparisonResult::OrderedDescending) {
        *error = QStringLiteral("the version %1 is not above the previous release %2 (%3)")
                     .arg(version, previous->version, previousPath);
        return false;
    }
    return true;
}

// --date, or today; empty when refused.
QString dateOf(const QString &text, QString *error)
{
    if (text.isEmpty())
        return QDate::currentDate().toString(Qt::ISODate);
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!shape.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()) {
        *error = QStringLiteral("--date \"%1\" is not a date written YYYY-MM-DD").arg(text);
        return {};
    }
    return text;
}

// "VERSION=VALUE" split at its first "=": a version holds none.
std::optional<std::pair<QString, QString>> versionPair(const QString &option, const QString &text, const QString &what,
                                                       QString *error)
{
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("%1 \"%2\" is not VERSION=%3").arg(option, text, what);
        return std::nullopt;
    }
    return std::pair{text.left(equals), text.mid(equals + 1)};
}

// Each delta with its address, from a version below the one published; the file a delta that
// reads back, and with --bundle, one that leads to that bundle.
std::optional<QList<CheckedDelta>> checkDeltas(const ManifestOptions &options, const QString &version, QString *error)
{
    QMap<QString, QString> urls;
    for (const QString &given : options.deltaUrls) {
        const auto pair = versionPair(QStringLiteral("--delta-url"), given, QStringLiteral("URL"), error);
        if (!pair)
            return std::nullopt;
        if (urls.contains(pair->first)) {
            *error = QStringLiteral("--delta-url is given twice for the version %1").arg(pair->first);
            return std::nullopt;
        }
        const QString option = QStringLiteral("--delta-url of %1").arg(pair->first);
        if (!checkAddress(option, pair->second, error) || !checkPercentEncoded(option, pair->second, error))
            return std::nullopt;
        urls.insert(pair->first, pair->second);
    }
    std::optional<QByteArray> bundleTree;
    QList<CheckedDelta> deltas;
    for (const QString &given : options.deltas) {
        const auto pair = versionPair(QStringLiteral("--delta"), given, QStringLiteral("FILE"), error);
        if (!pair)
            return std::nullopt;
        const QString &from = pair->first;
        if (!isVersionText(from)) {
            *error = QStringLiteral("--delta \"%1\": the version \"%2\" is not dotted numbers such as 1.4.2").arg(given, from);
            return std::nullopt;
        }
        if (compareVersions(from, version) != ComparisonResult::OrderedAscending) {
            *error = QStringLiteral("--delta %1: the version %2 is not below the version %3 published").arg(given, from, version);
            return std::nullopt;
        }
        for (const CheckedDelta &earlier : deltas) {
            if (earlier.from == from) {
                *error = QStringLiteral("--delta is given twice for the version %1").arg(from);
                return std::nullopt;
            }
        }
        if (!urls.contains(from)) {
            *error = QStringLiteral("--delta %1 has no --delta-url %2=URL").arg(given, from);
            return std::nullopt;
        }
        const QFileInfo file(pair->second);
        if (!file.isFile()) {
            *error = QStringLiteral("--delta %1: %2 is not a file").arg(given, pair->second);
            return std::nullopt;
        }
        const BundleDelta::Described described = BundleDelta::describe(pair->second);
        if (!described.ok) {
            *error = QStringLiteral("--delta %1: %2 is not a delta (%3)").arg(given, pair->second, described.error);
            return std::nullopt;
        }
        if (!options.bundle.isEmpty()) {
            if (!bundleTree)
                bundleTree = BundleDelta::treeDigest(options.bundle);
            if (!bundleTree) {
                *error = QStringLiteral("cannot read the tree of the bundle %1").arg(options.bundle);
                return std::nullopt;
            }
            if (*bundleTree != described.targetTreeDigest) {
                *error = QStringLiteral("--delta %1 does not lead to the bundle %2: it was made for another one")
                             .arg(given, options.bundle);
                return std::nullopt;
            }
        }
        deltas.append(CheckedDelta{from, urls.take(from), pair->second, file.size()});
    }
    if (!urls.isEmpty()) {
        *error = QStringLiteral("--delta-url %1=… has no --delta %1=FILE").arg(urls.firstKey());
        return std::nullopt;
    }
    return deltas;
}

// Every check comes before the image is read, and everything before anything is written.
std::optional<CheckedRelease> check(const ManifestOptions &options, QString *error)
{
    CheckedRelease release;
    release.filename = checkUrl(options.url, options.fileName, error);
    if (release.filename.isEmpty())
        return std::nullopt;
    const auto notes = readNotes(options.notes, error);
    if (!notes)
        return std::nullopt;
    release.notes = *notes;
    const QFileInfo image(options.image);
    if (!image.isFile()) {
        *error = QStringLiteral("the image %1 is not a file").arg(options.image);
        return std::nullopt;
    }
    release.imageSize = image.size();
    release.version = versionOf(options, error);
    if (release.version.isEmpty())
        return std::nullopt;
    if (!options.minSupported.isEmpty()) {
        if (!checkMinSupported(options.minSupported, release.version, error))
            return std::nullopt;
        release.minSupported = options.minSupported;
    }
    if (!options.previous.isEmpty() && !checkAbovePrevious(options.previous, release.version, error))
        return std::nullopt;
    const auto deltas = checkDeltas(options, release.version, error);
    if (!deltas)
        return std::nullopt;
    release.deltas = *deltas;
    release.date = dateOf(options.date, error);
    if (release.date.isEmpty())
        return std::nullopt;
    release.expires = options.expires;
    if (!options.signingKey.isEmpty()) {
        release.privateKey = readPrivateKey(options.signingKey, error);
        if (!release.privateKey)
            return std::nullopt;
    }
    return release;
}

// The manifest in the client's own encoding, once the client's decoder reads it back as it is.
std::optional<BuiltManifest> buildManifest(const ManifestOptions &options, const CheckedRelease &release,
                                           QString *error)
{
    // Size and digest of the same bytes: a file that changes while it is read is refused.
    const std::optional<QByteArray> digest = sha256OfFile(options.image);
    if (!digest) {
        *error = QStringLiteral("cannot read the image %1").arg(options.image);
        return std::nullopt;
    }
    if (QFileInfo(options.image).size() != release.imageSize) {
        *error = QStringLiteral("the image %1 changed while it was read").arg(options.image);
        return std::nullopt;
    }
    QList<ReleaseDelta> deltas;
    for (const CheckedDelta &delta : release.deltas) {
        const std::optional<QByteArray> deltaDigest = sha256OfFile(delta.path);
        if (!deltaDigest) {
            *error = QStringLiteral("cannot read the delta %1").arg(delta.path);
            return std::nullopt;
        }
        if (QFileInfo(delta.path).size() != delta.size) {
            *error = QStringLiteral("the delta %1 changed while it was read").arg(delta.path);
            return std::nullopt;
        }
        deltas.append(ReleaseDelta{delta.from, delta.url, delta.size, QString::fromLatin1(deltaDigest->toHex())});
    }
    const ReleaseManifest manifest{release.version, release.minSupported, release.date, release.notes,
                                   ReleaseArtifact{options.url, release.filename, release.imageSize,
                                                   QString::fromLatin1(digest->toHex()), std::nullopt, deltas},
                                   release.expires};
    const QByteArray encoded = manifest.encode();
    const std::optional<ReleaseManifest> decoded = ReleaseManifest::decode(encoded);
    if (!decoded || *decoded != manifest || decoded->encode() != encoded) {
        *error = QStringLiteral("the manifest does not read back as written; nothing was written");
        return std::nullopt;
    }
    return BuiltManifest{manifest, encoded};
}

// The manifest takes its place only once its signature is there. Both are written beside their
// names and renamed over them, so a symbolic link at either name is replaced, not written through.
bool writeManifest(const QString &outPath, const QByteArray &encoded, const std::optional<QByteArray> &privateKey,
                   QString *error)
{
    const QString signaturePath = outPath + QStringLiteral(".sig");
    if (privateKey && !writeSignature(encoded, *privateKey, signaturePath, error)) {
        *error += QStringLiteral("; nothing was written");
        return false;
    }
    if (!writeFile(outPath, encoded, error)) {
        if (privateKey)
            QFile::remove(signaturePath);
        return false;
    }
    return true;
}

void reportWritten(const QString &outPath, const ReleaseManifest &manifest, bool isSigned)
{
    const QString signaturePath = outPath + QStringLiteral(".sig");
    out() << "Wrote " << escaped(outPath) << ": version " << manifest.version << ", " << manifest.macos->filename << ", "
          << manifest.macos->size << " bytes, sha256 " << manifest.macos->sha256 << ", expires "
          << manifest.expires.value_or(QString()) << "\n";
    for (const ReleaseDelta &delta : manifest.macos->deltas)
        out() << "  delta from " << delta.from << ": " << escaped(delta.url) << ", " << delta.size << " bytes, sha256 "
              << delta.sha256 << "\n";
    if (isSigned)
        out() << "Wrote " << escaped(signaturePath) << "\n";
    else if (QFileInfo::exists(signaturePath))
        warn(signaturePath + QStringLiteral(" is left from an earlier release and does not sign this manifest; sign "
                                            "again or remove it"));
}

int runManifest(const QStringList &arguments)
{
    CommandLine line(manifestOptions(), {QStringLiteral("delta"), QStringLiteral("delta-url")});
    QString error;
    if (!line.read(arguments,
                   {QStringLiteral("image"), QStringLiteral("url"), QStringLiteral("notes"), QStringLiteral("out")},
                   &error))
        return fail(error);
    const std::optional<QString> expires = expiryOf(line, &error);
    if (!expires)
        return fail(error);
    const ManifestOptions options = optionsOf(line, *expires);
    const std::optional<CheckedRelease> release = check(options, &error);
    if (!release)
        return fail(error);
    const std::optional<BuiltManifest> built = buildManifest(options, *release, &error);
    if (!built)
        return fail(error);
    if (!writeManifest(options.out, built->encoded, release->privateKey, &error))
        return fail(error);
    reportWritten(options.out, built->manifest, release->privateKey.has_value());
    return 0;
}

} // namespace

Command manifestCommand()
{
    return {QStringLiteral("manifest"), QStringLiteral("Write the release manifest (latest.json) for a disk image."),
            QStringLiteral("manifest --image PKG.dmg --url URL --notes NOTES.txt --out latest.json [options]"),
            manifestOptions(),
            QStringLiteral("The manifest is written in the client's own encoding and read back with the client's\n"
                           "decoder before anything is written. Nothing is written when a check fails.\n"
                           "It always carries an expiry, so that a later 'sign' covers it."),
            runManifest};
}

} // namespace ReleaseTool
