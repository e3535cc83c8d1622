#include "VerifyCommand.h"

#include "ToolSupport.h"
#include "update/ManifestSignature.h"

#include <QFileInfo>

#include <optional>

namespace ReleaseTool {

namespace {

QList<QCommandLineOption> verifyOptions()
{
    return {CommandLine::option(QStringLiteral("manifest"), QStringLiteral("FILE"),
                                QStringLiteral("The manifest exactly as it is published.")),
            CommandLine::option(QStringLiteral("signature"), QStringLiteral("FILE"), QStringLiteral("Its signature file.")),
            CommandLine::option(QStringLiteral("public-key"), QStringLiteral("K"),
                                QStringLiteral("The public key keygen printed, or a file holding it."))};
}

// The key as keygen prints it, given itself or in a file.
std::optional<QByteArray> readPublicKey(const QString &argument)
{
    const QByteArray given = argument.toUtf8();
    if (ManifestSignature::decodePublicKey(given))
        return given;
    QString ignored;
    const auto fromFile = QFileInfo(argument).isFile() ? readFile(argument, &ignored, 4096) : std::nullopt;
    if (!fromFile || !ManifestSignature::decodePublicKey(*fromFile))
        return std::nullopt;
    return fromFile;
}

int runVerify(const QStringList &arguments)
{
    CommandLine line(verifyOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("manifest"), QStringLiteral("signature"), QStringLiteral("public-key")},
                   &error))
        return fail(error);
    const auto publicKey = readPublicKey(line.value(QStringLiteral("public-key")));
    if (!publicKey)
        return fail(QStringLiteral("--public-key is neither a public key as keygen prints it nor a file holding one"));
    const auto manifest = readFile(line.value(QStringLiteral("manifest")), &error);
    if (!manifest)
        return fail(error);
    const QString signaturePath = line.value(QStringLiteral("signature"));
    const auto signature = readFile(signaturePath, &error, 4096);
    if (!signature)
        return fail(error);
    if (!ManifestSignature::decodeSignature(*signature))
        return fail(QStringLiteral("%1 is not a signature file (base64 of 64 bytes)").arg(signaturePath));
    if (!ManifestSignature::verify(*manifest, *signature, *publicKey))
        return fail(QStringLiteral("the signature does not match this manifest and key"));
    out() << "Signature valid\n";
    return 0;
}

} // namespace

Command verifyCommand()
{
    return {QStringLiteral("verify"), QStringLiteral("Check a manifest's signature against a public key."),
            QStringLiteral("verify --manifest latest.json --signature latest.json.sig --public-key K"), verifyOptions(),
            QStringLiteral("Exit status 0 when the signature is valid, 1 otherwise."), runVerify};
}

} // namespace ReleaseTool
