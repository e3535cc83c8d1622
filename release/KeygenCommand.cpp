#include "KeygenCommand.h"

#include "ToolSupport.h"
#include "update/ManifestSignature.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace ReleaseTool {

namespace {

QList<QCommandLineOption> keygenOptions()
{
    return {CommandLine::option(QStringLiteral("out"), QStringLiteral("KEY"),
                                QStringLiteral("Where to write the new private key (PEM). The file is created with\n"
                                               "mode 0600 and must not exist yet. Keep it off the web server."))};
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    return written == bytes.size();
}

// Created with mode 0600 in the one call, so the key is never readable by others, not even
// for a moment; an existing file is never replaced.
bool createKeyFile(const QString &path, const QByteArray &pem, QString *error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, systemError(errno));
        return false;
    }
    const bool complete = writeAll(fd, pem) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!complete) {
        ::unlink(nativePath.constData());
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError(savedErrno));
        return false;
    }
    return true;
}

int runKeygen(const QStringList &arguments)
{
    CommandLine line(keygenOptions());
    QString error;
    if (!line.read(arguments, {QStringLiteral("out")}, &error))
        return fail(error);
    std::optional<ManifestSignature::KeyPair> pair = ManifestSignature::generateKeyPair();
    if (!pair)
        return fail(QStringLiteral("key generation failed"));
    const bool created = createKeyFile(line.value(QStringLiteral("out")), pair->privateKeyPem, &error);
    pair->privateKeyPem.fill('\0');
    if (!created)
        return fail(error);
    out() << pair->publicKeyText << "\n";
    return 0;
}

} // namespace

Command keygenCommand()
{
    return {QStringLiteral("keygen"), QStringLiteral("Make the publisher's Ed25519 signing key."),
            QStringLiteral("keygen --out KEY"), keygenOptions(),
            QStringLiteral("Prints the public key, the value of the build setting QUELMARI_UPDATE_PUBLIC_KEY."),
            runKeygen};
}

} // namespace ReleaseTool
