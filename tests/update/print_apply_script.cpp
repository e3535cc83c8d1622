// Prints the apply script the application would run, for the macOS workflow, which runs it
// against a real disk image with the system's hdiutil, ditto, xattr, codesign and open.
//   quelmari_print_apply_script PID IMAGE.dmg TARGET.app SHA256 VERSION RUNNING.app
#include "update/ApplyScript.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const qint64 pid = args.size() == 7 ? args.at(1).toLongLong(&ok) : 0;
    if (!ok || pid <= 0 || !isSha256Hex(args.at(4))) {
        QTextStream(stderr) << "usage: quelmari_print_apply_script PID IMAGE.dmg TARGET.app SHA256 VERSION RUNNING.app\n";
        return 2;
    }
    const std::optional<QString> script = applyScriptText(pid, args.at(2), args.at(3), args.at(4), args.at(5), args.at(6));
    if (!script) {
        QTextStream(stderr) << "quelmari_print_apply_script: a path holds a NUL\n";
        return 2;
    }
    QTextStream(stdout) << *script;
    return 0;
}
