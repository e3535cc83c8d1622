#include "update/ApplyScript.h"

#include <utility>

namespace {

// «pid», «dmg» and «target» are the only places that vary; nothing after the last line feed.
constexpr char16_t scriptTemplate[] = uR"SCRIPT(#!/bin/bash
set -e
OLD_PID="«pid»"
DMG_PATH="«dmg»"
TARGET_APP="«target»"
MOUNT_DIR=""
STAGE_DIR=""
SWAPPED=0

finish() {
  if [ -n "$MOUNT_DIR" ]; then
    hdiutil detach "$MOUNT_DIR" -quiet || true
    rmdir "$MOUNT_DIR" 2>/dev/null || true
  fi
  if [ -n "$STAGE_DIR" ]; then
    if [ ! -e "$TARGET_APP" ] && [ ! -L "$TARGET_APP" ] && [ -e "$STAGE_DIR/old.app" ]; then
      mv "$STAGE_DIR/old.app" "$TARGET_APP" || TARGET_APP="$STAGE_DIR/old.app"
    fi
    if [ "$TARGET_APP" = "$STAGE_DIR/old.app" ]; then
      rm -rf "$STAGE_DIR/new.app" || true
    else
      rm -rf "$STAGE_DIR" || true
    fi
  fi
  # Nothing was installed: the version that starts again must not announce an update.
  if [ "$SWAPPED" != 1 ]; then
    rm -f "$(dirname "$0")/pending_cleanup.json" || true
  fi
  open -n "$TARGET_APP"
}
trap finish EXIT

MOUNT_DIR=$(mktemp -d /tmp/quelmari-update-XXXXXX)

for _ in $(seq 1 40); do
  if ! kill -0 "$OLD_PID" 2>/dev/null; then break; fi
  sleep 0.25
done

hdiutil attach "$DMG_PATH" -nobrowse -readonly -mountpoint "$MOUNT_DIR" -quiet
SRC_APP=$(find "$MOUNT_DIR" -maxdepth 2 -name "*.app" -print -quit)
if [ -n "$SRC_APP" ]; then
  TARGET_DIR=${TARGET_APP%/*}
  mkdir -p "${TARGET_DIR:-/}"
  STAGE_DIR=$(mktemp -d "${TARGET_DIR}/.quelmari-update-XXXXXX")
  ditto "$SRC_APP" "$STAGE_DIR/new.app"
  xattr -dr com.apple.quarantine "$STAGE_DIR/new.app" 2>/dev/null || true
  if [ -e "$TARGET_APP" ] || [ -L "$TARGET_APP" ]; then
    mv "$TARGET_APP" "$STAGE_DIR/old.app"
  fi
  mv "$STAGE_DIR/new.app" "$TARGET_APP"
  SWAPPED=1
fi)SCRIPT";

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

QString applyScriptText(qint64 oldPid, const QString &dmgPath, const QString &targetApp)
{
    const QString text = QString::fromUtf16(scriptTemplate);
    const std::pair<QStringView, QString> values[] = {
        {u"«pid»", QString::number(oldPid)},
        {u"«dmg»", bashDoubleQuoted(dmgPath)},
        {u"«target»", bashDoubleQuoted(targetApp)},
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
