#include "update/ApplyScript.h"

#include "apply_update_script.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include "platform/LogicOnly.h"

namespace {

// The text of apply_update.sh. «pid», «dmg», «target» and «startlimit» are the only places that vary;
// nothing after the last line feed.
QString scriptTemplate()
{
    return QString::fromUtf8(QByteArrayView(applyUpdateScript, sizeof applyUpdateScript));
}

} // namespace

QString bashDoubleQuoted(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (c == u'\\' || c == u'"' || c == u'$' || c == u'`') {
            // In GB 18030, GBK, Big5 or Shift_JIS, bash reads the last byte of a non-ASCII
            // character and the backslash after it as one character, and the $ or ` it was to
            // quote would start an expansion. Closing and reopening the quotes keeps them apart.
            if (!escaped.isEmpty() && escaped.back().unicode() >= 0x80)
                escaped.append(u"\"\"");
            escaped.append(u'\\');
        }
        escaped.append(c);
    }
    return escaped;
}

QString applyScriptText(qint64 oldPid, const QString &dmgPath, const QString &targetApp, int startLimitSeconds)
{
    const QString text = scriptTemplate();
    const std::pair<QStringView, QString> values[] = {
        {u"«pid»", QString::number(oldPid)},
        {u"«dmg»", bashDoubleQuoted(dmgPath)},
        {u"«target»", bashDoubleQuoted(targetApp)},
        {u"«startlimit»", QString::number(std::max(1, startLimitSeconds))},
    };
    // Built piece by piece from the template, so a value that contains a marker is never expanded.
    QString script;
    qsizetype from = 0;
    for (const auto &[marker, value] : values) {
        const qsizetype at = text.indexOf(marker, from);
        script += QStringView(text).mid(from, at - from) + value;
        from = at + marker.size();
    }
    script += QStringView(text).mid(from);
    return script;
}

bool installExchangeHelper(const QString &bundleHelper, const QString &scriptHelper)
{
    QFile::remove(scriptHelper);
    if (!QFileInfo(bundleHelper).isExecutable())
        return false;
    // Copied under another name and renamed, so the script never finds half a program.
    const QString partial = scriptHelper + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!QFile::copy(bundleHelper, partial))
        return false;
    constexpr auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!QFile::setPermissions(partial, mode) || !QFile::rename(partial, scriptHelper)) {
        QFile::remove(partial);
        return false;
    }
    return true;
}
