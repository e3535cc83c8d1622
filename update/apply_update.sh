#!/bin/bash
set -e
OLD_PID="«pid»"
DMG_PATH="«dmg»"
TARGET_APP="«target»"
EXPECTED_SHA256="«sha256»"
OFFERED_VERSION="«version»"
RUNNING_APP="«running»"
# Beside this script in the cache root: the pending record, the exchange helper and the record
# of a failed install. Absolute paths that the swap does not touch.
CACHE_DIR=${0%/*}
EXCHANGE="$CACHE_DIR/quelmari-exchange"
FAILURE_FILE="$CACHE_DIR/install_failure"
# The checks of the package and of the staged bundle link the application's libraries, so they
# run from the bundle that is running now (the swap comes after them).
PREFLIGHT="$RUNNING_APP/Contents/Helpers/quelmari-preflight"
# The package as verified, in a folder of its own that the application made for this install.
PACKAGE_DIR=""
case "${DMG_PATH%/*}" in
  "$CACHE_DIR"/package-??????) PACKAGE_DIR=${DMG_PATH%/*} ;;
esac
MOUNT_DIR=""
STAGE_DIR=""
STEP=verify
NEEDED_KB=""
SWAPPED=0
SECONDS=0

# Polled often, so that the new version follows closely; at most 10 s from the start in all.
wait_for_old_process() {
  while [ "$SECONDS" -lt 10 ] && kill -0 "$OLD_PID" 2>/dev/null; do
    sleep 0.01
  done
}

finish() {
  set +e
  if [ -n "$STAGE_DIR" ] && [ ! -e "$TARGET_APP" ] && [ ! -L "$TARGET_APP" ] && [ -e "$STAGE_DIR/old.app" ]; then
    mv "$STAGE_DIR/old.app" "$TARGET_APP" || TARGET_APP="$STAGE_DIR/old.app"
  fi
  if [ "$SWAPPED" = 1 ]; then
    if [ -e "$FAILURE_FILE" ]; then rm -f "$FAILURE_FILE"; fi
  else
    # The version that starts again says what failed and removes the package.
    printf '%s %s\n' "$STEP" "$NEEDED_KB" >"$FAILURE_FILE"
  fi
  wait_for_old_process
  # Nothing could be put at the target (its folder could not be made): what ran before starts again.
  if [ ! -e "$TARGET_APP" ] && [ -n "$RUNNING_APP" ]; then TARGET_APP=$RUNNING_APP; fi
  open -n "$TARGET_APP"
  # Only once the application is back: the image and the bundle it replaced go.
  if [ -n "$MOUNT_DIR" ]; then
    hdiutil detach "$MOUNT_DIR" -quiet
    rmdir "$MOUNT_DIR" 2>/dev/null
  fi
  if [ -n "$PACKAGE_DIR" ]; then rm -rf "$PACKAGE_DIR"; fi
  if [ -n "$STAGE_DIR" ] && [ "$TARGET_APP" != "$STAGE_DIR/old.app" ]; then
    chmod -R u+w "$STAGE_DIR" 2>/dev/null
    rm -rf "$STAGE_DIR"
  fi
}
trap finish EXIT

# Only what was verified is installed: the digest again, of the very file that is attached.
[ -n "$RUNNING_APP" ]
[ -x "$PREFLIGHT" ]
"$PREFLIGHT" verify "$DMG_PATH" "$EXPECTED_SHA256"
STEP=attach
MOUNT_DIR=$(mktemp -d /tmp/quelmari-update-XXXXXX)

# The new bundle is staged while the old process is still quitting; only the swap waits for it.
hdiutil attach "$DMG_PATH" -nobrowse -readonly -mountpoint "$MOUNT_DIR" -quiet
STEP=noapp
# A folder that the image keeps to itself (.Trashes on HFS+) may be unreadable: find reports
# it and goes on, and what it lists first is still the application.
SRC_APP=$(find "$MOUNT_DIR" -maxdepth 2 -name "*.app" -print -quit 2>/dev/null || true)
[ -n "$SRC_APP" ] || exit 1
STEP=copy
TARGET_DIR=${TARGET_APP%/*}
mkdir -p "${TARGET_DIR:-/}"

# Room for the new bundle, a tenth more and 50 MiB, or nothing is staged.
STEP=space
SIZE_KB=$(du -sk "$SRC_APP" 2>/dev/null | awk 'NR == 1 && $1 ~ /^[0-9]+$/ { print $1 }')
FREE_KB=$(df -Pk "${TARGET_DIR:-/}" 2>/dev/null | awk 'NR == 2 {
  for (i = 5; i <= NF; i++)
    if ($i ~ /^[0-9]+%$/ && $(i - 1) ~ /^[0-9]+$/ && $(i - 2) ~ /^[0-9]+$/ && $(i - 3) ~ /^[0-9]+$/) { print $(i - 1); exit }
}')
if [ -n "$SIZE_KB" ] && [ -n "$FREE_KB" ]; then
  NEEDED_KB=$((SIZE_KB + SIZE_KB / 10 + 51200))
  [ "$FREE_KB" -ge "$NEEDED_KB" ] || exit 1
fi
NEEDED_KB=""

STEP=copy
STAGE_DIR=$(mktemp -d "${TARGET_DIR}/.quelmari-update-XXXXXX")
ditto "$SRC_APP" "$STAGE_DIR/new.app"

# The copy is what is swapped in, so the copy is checked: the version that was offered, an
# executable that starts on this machine.
CHECKED=0
"$PREFLIGHT" check "$STAGE_DIR/new.app" "$OFFERED_VERSION" || CHECKED=$?
case "$CHECKED" in
  0) ;;
  3) STEP=executable; exit 1 ;;
  4) STEP=version; exit 1 ;;
  5) STEP=machine; exit 1 ;;
  *) STEP=check; exit 1 ;;
esac

# A valid signature, and the running application's designated requirement (its team), before
# anything of the new bundle is trusted. An ad hoc signature designates only its own hash, which
# no other build has: then the signature is checked without it.
STEP=signature
if command -v codesign >/dev/null 2>&1; then
  codesign --verify --deep --strict "$STAGE_DIR/new.app"
  REQUIREMENT=$(codesign -d -r- "$RUNNING_APP" 2>/dev/null | sed -n 's/^designated => //p')
  case "$REQUIREMENT" in
    "" | "cdhash "*) ;;
    *) codesign --verify --deep --strict -R "=$REQUIREMENT" "$STAGE_DIR/new.app" ;;
  esac
fi
# Only a bundle that passed comes out of quarantine.
STEP=copy
xattr -dr com.apple.quarantine "$STAGE_DIR/new.app" 2>/dev/null || true
# Moving a folder to another parent takes write permission on the folder itself.
chmod u+w "$STAGE_DIR/new.app"

STEP=swap
wait_for_old_process
EXCHANGED=2
if [ -x "$EXCHANGE" ]; then
  "$EXCHANGE" "$STAGE_DIR/new.app" "$TARGET_APP" && EXCHANGED=0 || EXCHANGED=$?
fi
if [ "$EXCHANGED" = 2 ]; then
  # No exchange on this file system: the old bundle steps aside, and comes back on exit if the
  # new one does not take its place.
  if [ -e "$TARGET_APP" ] || [ -L "$TARGET_APP" ]; then
    mv "$TARGET_APP" "$STAGE_DIR/old.app"
  fi
  mv "$STAGE_DIR/new.app" "$TARGET_APP"
elif [ "$EXCHANGED" != 0 ]; then
  exit 1
fi
SWAPPED=1
