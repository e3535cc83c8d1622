#include "update/StagedBundle.h"

#include "core/Versions.h"
#include "platform/Bundle.h"
#include "platform/CacheFile.h"

#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace StagedBundle {

namespace {

// Mach-O and ELF values (<mach/machine.h>, <elf.h>), spelled out: neither header exists on both systems.
constexpr qint32 cpuArch64 = 0x01000000;
constexpr qint32 cpuX86 = 7;
constexpr qint32 cpuArm = 12;
constexpr quint16 emX86 = 3;
constexpr quint16 emArm = 40;
constexpr quint16 emX86_64 = 62;
constexpr quint16 emAarch64 = 183;

constexpr qsizetype headSize = 4096;
// No universal file carries this many slices; a Java class file, which shares FAT_MAGIC, has its
// version (45 and up) where the count would be.
constexpr quint32 maxFatSlices = 32;

quint32 read32(QByteArrayView bytes, qsizetype at, bool bigEndian)
{
    const auto b = [&](qsizetype i) { return quint32(quint8(bytes[at + i])); };
    return bigEndian ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)) : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
}

} // namespace

Host Host::current()
{
    Host host;
    host.machO = QSysInfo::kernelType() == u"darwin";
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == u"x86_64") {
        host.elfMachine = emX86_64;
        host.machOCpuType = cpuX86 | cpuArch64;
    } else if (cpu == u"arm64") {
        host.elfMachine = emAarch64;
        host.machOCpuType = cpuArm | cpuArch64;
    } else if (cpu == u"i386") {
        host.elfMachine = emX86;
        host.machOCpuType = cpuX86;
    } else if (cpu == u"arm") {
        host.elfMachine = emArm;
        host.machOCpuType = cpuArm;
    }
    return host;
}

std::optional<quint16> elfMachine(QByteArrayView head)
{
    if (head.size() < 20 || !head.startsWith("\x7f" "ELF"))
        return std::nullopt;
    // EI_DATA: 1 little-endian, 2 big-endian; e_machine at offset 18 in both classes.
    const char data = head[5];
    if (data != 1 && data != 2)
        return std::nullopt;
    const quint16 low = quint8(head[data == 1 ? 18 : 19]);
    const quint16 high = quint8(head[data == 1 ? 19 : 18]);
    return quint16(high << 8 | low);
}

std::optional<QList<qint32>> machOCpuTypes(QByteArrayView head)
{
    if (head.size() < 8)
        return std::nullopt;
    const quint32 magic = read32(head, 0, true);
    // Thin: MH_MAGIC(_64) as the file's own byte order wrote it; cputype follows.
    if (magic == 0xfeedfaceu || magic == 0xfeedfacfu)
        return QList<qint32>{qint32(read32(head, 4, true))};
    if (magic == 0xcefaedfeu || magic == 0xcffaedfeu)
        return QList<qint32>{qint32(read32(head, 4, false))};
    // Universal: FAT_MAGIC(_64), always big-endian; fat_arch is 20 bytes, fat_arch_64 32.
    if (magic != 0xcafebabeu && magic != 0xcafebabfu)
        return std::nullopt;
    const quint32 count = read32(head, 4, true);
    const qsizetype stride = magic == 0xcafebabeu ? 20 : 32;
    if (count == 0 || count > maxFatSlices || 8 + qsizetype(count) * stride > head.size())
        return std::nullopt;
    QList<qint32> types;
    for (quint32 i = 0; i < count; ++i)
        types.append(qint32(read32(head, 8 + qsizetype(i) * stride, true)));
    return types;
}

bool runsOn(QByteArrayView head, const Host &host)
{
    if (head.startsWith("#!"))
        return true;
    if (host.machO) {
        const auto types = machOCpuTypes(head);
        return types && host.machOCpuType != 0 && types->contains(host.machOCpuType);
    }
    const auto machine = elfMachine(head);
    return machine && host.elfMachine != 0 && *machine == host.elfMachine;
}

Verdict check(const QString &bundlePath, const QString &offeredVersion, const Host &host)
{
    const QString contents = bundlePath + QStringLiteral("/Contents");
    QByteArray plist;
    if (!CacheFile::readRegularNoFollow(contents + QStringLiteral("/Info.plist"), 1 << 20, &plist))
        return Verdict::NoExecutable;
    const std::optional<QString> name = Bundle::plistString(plist, QStringLiteral("CFBundleExecutable"));
    if (!name || name->isEmpty() || name->contains(u'/') || *name == u"." || *name == u"..")
        return Verdict::NoExecutable;
    const std::optional<QString> version = Bundle::plistString(plist, QStringLiteral("CFBundleShortVersionString"));
    if (!version || version->trimmed().isEmpty()
        || compareVersions(version->trimmed(), offeredVersion.trimmed()) != ComparisonResult::OrderedSame)
        return Verdict::WrongVersion;

    const int fd = CacheFile::openRegularNoFollow(contents + QStringLiteral("/MacOS/") + *name);
    if (fd < 0)
        return Verdict::NoExecutable;
    struct stat info {};
    QByteArray head(headSize, Qt::Uninitialized);
    qsizetype got = 0;
    const bool executable = ::fstat(fd, &info) == 0 && (info.st_mode & S_IXUSR);
    while (executable && got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, size_t(head.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (!executable)
        return Verdict::NoExecutable;
    head.truncate(got);
    return runsOn(head, host) ? Verdict::Fits : Verdict::WrongMachine;
}

} // namespace StagedBundle
