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

// How many bytes text decodes to as base64, also when wrapped over lines; nothing when it is no base64.
std::optional<qsizetype> base64Length(QByteArray text)
{
    text = text.trimmed().replace('\r', "").replace('\n', "");
    if (text.isEmpty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.size();
}

// The key as keygen prints it, given itself or in a file.
std::optional<QByteArray> readPublicKey(const QString &argument, QString *error)
{
    const QByteArray given = argument.toUtf8();
    if (ManifestSignature::decodePublicKey(given))
        return given;
    QString ignored;
    const auto fromFile = QFileInfo(argument).isFile() ? readFile(argument, &ignored, 4096) : std::nullopt;
    if (fromFile && ManifestSignature::decodePublicKey(*fromFile))
        return fromFile;
    const std::optional<qsizetype> length = base64Length(fromFile ? *fromFile : given);
    const QString expected = QStringLiteral("; an Ed25519 public key is %1 bytes (base64, as keygen prints it)")
                                 .arg(ManifestSignature::publicKeyBytes);
    if (length && *length != ManifestSignature::publicKeyBytes && fromFile)
        *error = QStringLiteral("--public-key %1 holds a key of %2 bytes").arg(argument).arg(*length) + expected;
    else if (length && *length != ManifestSignature::publicKeyBytes)
        *error = QStringLiteral("--public-key is no file, and as a key it is %1 bytes long").arg(*length) + expected;
    else
        *error = QStringLiteral("--public-key is neither a public key as keygen prints it nor a file holding one");
    return std::nullopt;
}

// Why the client would refuse the signature file before it checks the signature.
QString signatureFileRefusal(const QString &path, const QByteArray &text)
{
    const std::optional<qsizetype> length = base64Length(text);
    if (length && *length != ManifestSignature::signatureBytes)
        return QStringLiteral("the signature in %1 is %2 bytes long; an Ed25519 signature is %3 bytes")
            .arg(path)
            .arg(*length)
            .arg(ManifestSignature::signatureBytes);
    const QByteArray trimmed = text.trimmed();
    if (trimmed.contains('\n')) {
        QByteArray joined = trimmed;
        joined.replace('\r', "").replace('\n', "");
        if (ManifestSignature::decodeSignature(joined))
            return QStringLiteral("%1 is wrapped over %2 lines, as plain \"openssl base64\" writes it; the client reads "
                                  "one line only: write it with \"base64 -w0\" or \"openssl base64 -A\"")
                .arg(path)
                .arg(trimmed.count('\n') + 1);
    }
    return QStringLiteral("%1 is not a signature file (base64 of 64 bytes)").arg(path);
}

int runVerify(const QStringList &arguments)
{
    CommandLine line(verifyOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("manifest"), QStringLiteral("signature"), QStringLiteral("public-key")},
                   &error))
        return fail(error);
    const auto publicKey = readPublicKey(line.value(QStringLiteral("public-key")), &error);
    if (!publicKey)
        return fail(error);
    const auto manifest = readFile(line.value(QStringLiteral("manifest")), &error);
    if (!manifest)
        return fail(error);
    const QString signaturePath = line.value(QStringLiteral("signature"));
    const auto signature = readFile(signaturePath, &error, 4096);
    if (!signature)
        return fail(error);
    if (!ManifestSignature::decodeSignature(*signature))
        return fail(signatureFileRefusal(signaturePath, *signature));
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
            QStringLiteral("Exit status 0 when the signature is valid, 1 otherwise. A signature file is one line of\n"
                           "base64: write one made elsewhere with \"base64 -w0\" or \"openssl base64 -A\"."),
            runVerify};
}

} // namespace ReleaseTool
