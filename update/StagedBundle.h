#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the apply script checks in the bundle it staged, before the swap: that it is the version
// that was offered and that it can start on this machine. Any thread.
namespace StagedBundle {

// The machine code this system runs: its executable format and processor.
struct Host
{
    bool machO = false;   // Mach-O (macOS); otherwise ELF
    quint16 elfMachine = 0;
    qint32 machOCpuType = 0;

    // From the running system (QSysInfo); an unknown processor matches nothing.
    static Host current();
};

// The e_machine of an ELF header; nothing when head is not one.
std::optional<quint16> elfMachine(QByteArrayView head);

// The CPU types of a Mach-O header: one for a thin file, every slice of a universal (fat) one, in
// either byte order; nothing when head is not one.
std::optional<QList<qint32>> machOCpuTypes(QByteArrayView head);

// True when a file that begins with head can run on host: a script with "#!" (its interpreter is
// the system's), an ELF file of the host's machine on an ELF system, a Mach-O file with a slice
// of the host's processor on a Mach-O system.
bool runsOn(QByteArrayView head, const Host &host);

enum class Verdict {
    Fits,
    NoExecutable, // Info.plist names no executable, or it is missing or not executable
    WrongVersion, // CFBundleShortVersionString is not the version offered
    WrongMachine, // the executable cannot run on this machine
};

// Checks the bundle at path: Contents/Info.plist (XML) names a CFBundleExecutable that is an
// executable regular file in Contents/MacOS, its CFBundleShortVersionString compares equal to
// offeredVersion (1.1 is 1.1.0), and the executable runs on host. No link is followed at the
// executable itself.
Verdict check(const QString &bundlePath, const QString &offeredVersion, const Host &host);

} // namespace StagedBundle
