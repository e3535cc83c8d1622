#include "SignCommand.h"

#include "ToolSupport.h"
#include "update/ManifestSignature.h"
#include "update/ReleaseManifest.h"

#include <QSaveFile>

namespace ReleaseTool {

namespace {

QList<QCommandLineOption> signOptions()
{
    return {CommandLine::option(QStringLiteral("manifest"), QStringLiteral("FILE"),
                                QStringLiteral("The manifest to sign, exactly as it will be published. It must read\n"
                                               "as a release manifest.")),
            CommandLine::option(QStringLiteral("key"), QStringLiteral("KEY"),
                                QStringLiteral("The private key (made by keygen)."))};
}

int runSign(const QStringList &arguments)
{
    CommandLine line(signOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("manifest"), QStringLiteral("key")}, &error))
        return fail(error);
    const QString manifestPath = line.value(QStringLiteral("manifest"));
    const auto manifest = readFile(manifestPath, &error);
    if (!manifest)
        return fail(error);
    if (!ReleaseManifest::decode(*manifest))
        return fail(QStringLiteral("%1 is not a release manifest").arg(manifestPath));
    const auto privateKey = readPrivateKey(line.value(QStringLiteral("key")), &error);
    if (!privateKey)
        return fail(error);
    const QString signaturePath = manifestPath + QStringLiteral(".sig");
    if (!writeSignature(*manifest, *privateKey, signaturePath, &error))
        return fail(error);
    out() << "Wrote " << signaturePath << "\n";
    return 0;
}

} // namespace

Command signCommand()
{
    return {QStringLiteral("sign"), QStringLiteral("Sign a manifest: writes its signature file (latest.json.sig)."),
            QStringLiteral("sign --manifest latest.json --key KEY"), signOptions(),
            QStringLiteral("Writes the signature beside the manifest, in the same name with \".sig\" appended: the\n"
                           "base64 Ed25519 signature of the manifest's exact bytes and a line feed."),
            runSign};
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

} // namespace ReleaseTool
