// The macOS application's choices: the standard user defaults of its own domain, through
// MacNative (NSUserDefaults). Only the translation between Qt's and plain C++ types lives here.
#include "platform/UserDefaults.h"

#include "platform/macos/MacNative.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "platform/LogicOnly.h"

namespace {

std::optional<QStringList> stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList list;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

class MacDefaultsStore final : public UserDefaultsStore
{
public:
    QVariant value(const QString &key, const QVariant &defaultValue) const override
    {
        const MacNative::DefaultsValue stored = MacNative::defaultsValue(key.toStdString());
        switch (stored.kind) {
        case MacNative::DefaultsValue::Kind::Absent:
            return defaultValue;
        case MacNative::DefaultsValue::Kind::String:
            return QString::fromStdString(stored.string);
        case MacNative::DefaultsValue::Kind::Number:
            return stored.boolean;
        case MacNative::DefaultsValue::Kind::StringList: {
            QStringList list;
            for (const std::string &element : stored.list)
                list.append(QString::fromStdString(element));
            return list;
        }
        case MacNative::DefaultsValue::Kind::Other:
            return QVariant();
        }
        return defaultValue;
    }

    void setValue(const QString &key, const QVariant &value) override
    {
        const std::string name = key.toStdString();
        if (value.typeId() == QMetaType::Bool) {
            MacNative::setDefaultsBool(name, value.toBool());
        } else if (const std::optional<QStringList> list = stringList(value)) {
            std::vector<std::string> elements;
            for (const QString &element : *list)
                elements.push_back(element.toStdString());
            MacNative::setDefaultsStringList(name, elements);
        } else {
            MacNative::setDefaultsString(name, value.toString().toStdString());
        }
    }

    void remove(const QString &key) override { MacNative::removeDefaultsValue(key.toStdString()); }

    bool contains(const QString &key) const override
    {
        return MacNative::defaultsValue(key.toStdString()).kind != MacNative::DefaultsValue::Kind::Absent;
    }

    void sync() override {} // NSUserDefaults writes by itself
};

} // namespace

UserDefaults UserDefaults::standard(QSettings &)
{
    return UserDefaults(std::make_shared<MacDefaultsStore>());
}
