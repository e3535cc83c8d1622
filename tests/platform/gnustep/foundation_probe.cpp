// Runs the macOS code's Foundation calls (platform/macos/MacDefaults.mm and MacBundle.mm, with
// the macOS store of platform/macos/StandardUserDefaults.cpp) against GNUstep Base, one command
// a process, and prints what they answer. Driven by tst_gnustepfoundation.
#include "ProbeDefaults.h"

#include "platform/UserDefaults.h"
#include "platform/macos/MacNative.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cstdio>
#include <optional>
#include <string>

namespace {

void print(const std::string &line)
{
    std::printf("%s\n", line.c_str());
}

std::string describe(const UserDefaults &defaults, const QString &key)
{
    if (!defaults.contains(key))
        return "absent";
    const QVariant value = defaults.value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return "string:" + value.toString().toStdString();
    case QMetaType::Bool:
        return std::string("bool:") + (value.toBool() ? "true" : "false");
    case QMetaType::QStringList:
        return "list:" + value.toStringList().join(u'|').toStdString();
    default:
        return value.isValid() ? "unexpected" : "other";
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    const QString key = argc > 2 ? QString::fromUtf8(argv[2]) : QString();
    QSettings unused; // the macOS store does not use it
    UserDefaults defaults = UserDefaults::standard(unused);

    if (command == "set-string" && argc == 4) {
        defaults.setValue(key, QString::fromUtf8(argv[3]));
    } else if (command == "set-bool" && argc == 4) {
        defaults.setValue(key, std::string(argv[3]) == "true");
    } else if (command == "set-list" && argc >= 3) {
        QStringList list;
        for (int i = 3; i < argc; ++i)
            list.append(QString::fromUtf8(argv[i]));
        defaults.setValue(key, list);
    } else if (command == "set-dictionary" && argc == 3) {
        ProbeDefaults::setDictionary(argv[2]);
    } else if (command == "set-list-with-a-number" && argc == 3) {
        ProbeDefaults::setListWithANumber(argv[2]);
    } else if (command == "remove" && argc == 3) {
        defaults.remove(key);
    } else if (command == "get" && argc == 3) {
        print(describe(defaults, key));
        return 0;
    } else if (command == "keys" && argc == 3) {
        for (const std::string &name : ProbeDefaults::persistentDomainKeys(argv[2]))
            print(name);
        return 0;
    } else if (command == "info" && argc == 3) {
        const std::optional<std::string> value = MacNative::mainBundleInfoString(argv[2]);
        print(value ? "string:" + *value : "absent");
        return 0;
    } else if (command == "base-version" && argc == 2) {
        print(ProbeDefaults::baseVersion());
        return 0;
    } else {
        return 2;
    }
    defaults.sync();
    return ProbeDefaults::synchronize() ? 0 : 1;
}
