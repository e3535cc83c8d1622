#include "update/ApplyScript.h"

#include "apply_update_script.h"
#include "platform/CacheFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include "platform/LogicOnly.h"

namespace {

// The text of apply_update.sh. «pid», «dmg», «target», «sha256», «version», «running»,
// «startlimit» and «built» are the only places that vary, in this order; nothing after the last
// line feed.
QString scriptTemplate()
{
    return QString::fromUtf8(QByteArrayView(applyUpdateScript, sizeof applyUpdateScript));
}

} // namespace

bool isSha256Hex(const QString &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

std::optional<QString> bashDoubleQuoted(const QString &value)
{
    if (value.contains(QChar(0)))
        return std::nullopt;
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

std::optional<QString> applyScriptText(qint64 oldPid, const QString &dmgPath, const QString &targetApp,
                                       const QString &sha256, const QString &version, const QString &runningApp,
                                       int startLimitSeconds, const QString &builtApp)
{
    const std::optional<QString> built = bashDoubleQuoted(builtApp);
    const std::optional<QString> dmg = bashDoubleQuoted(dmgPath);
    const std::optional<QString> target = bashDoubleQuoted(targetApp);
    const std::optional<QString> quotedVersion = bashDoubleQuoted(version);
    const std::optional<QString> running = bashDoubleQuoted(runningApp);
    if (!dmg || !target || !quotedVersion || !running || !built)
        return std::nullopt;
    const QString text = scriptTemplate();
    const std::pair<QStringView, QString> values[] = {
        {u"«pid»", QString::number(oldPid)},
        {u"«dmg»", *dmg},
        {u"«target»", *target},
        {u"«sha256»", isSha256Hex(sha256) ? sha256 : QString()},
        {u"«version»", *quotedVersion},
        {u"«running»", *running},
        {u"«startlimit»", QString::number(std::max(1, startLimitSeconds))},
        {u"«built»", *built},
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
    QFile helper(bundleHelper);
    if (!helper.open(QIODevice::ReadOnly))
        return false;
    const QByteArray program = helper.readAll();
    if (helper.error() != QFileDevice::NoError)
        return false;
    // Written whole beside the name and renamed over it: never through a link planted there, and
    // the script never finds half a program.
    return CacheFile::writeReplacing(scriptHelper, program, 0755);
}
