#!/bin/bash
set -e
OLD_PID="«pid»"
DMG_PATH="«dmg»"
TARGET_APP="«target»"
EXPECTED_SHA256="«sha256»"
OFFERED_VERSION="«version»"
RUNNING_APP="«running»"
# Seconds the new version has to show that it started before the one it replaced comes back.
START_LIMIT="«startlimit»"
# A bundle that the application built from the installed one and a delta, as new.app in a staging
# folder of this script's own form beside the target: swapped in as it is, and no image is
# attached; EXPECTED_SHA256 is then its tree digest. Empty for an install from the image.
BUILT_APP="«built»"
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
# Written by the new version once its window has been up for a few seconds.
CONFIRM_FILE="$CACHE_DIR/launch_confirmed"
# Written here once the new bundle is staged and checked: the old version waits for it to quit.
STAGED_FILE="$CACHE_DIR/install_staged"
MOUNT_DIR=""
ATTACHED=""
STAGE_DIR=""
STEP=verify
NEEDED_KB=""
SWAPPED=0
KEPT_APP=""
WATCH_PID=""
SECONDS=0

# Polled often, so that the new version follows closely; at most 10 s in all, from the start and
# again from the staged mark.
wait_for_old_process() {
  while [ "$SECONDS" -lt 10 ] && kill -0 "$OLD_PID" 2>/dev/null; do
    sleep 0.01
  done
}

# The record of a failed install: a new file beside its name, renamed over it, so that a link
# planted at the name is replaced and never written through.
record_failure() {
  local record
  record=$(mktemp "$CACHE_DIR/.install_failure.XXXXXX") || return 1
  if printf '%s %s\n' "$1" "$2" >"$record" && { [ ! -d "$FAILURE_FILE" ] || rm -rf "$FAILURE_FILE"; } \
    && mv -f "$record" "$FAILURE_FILE"; then
    return 0
  fi
  rm -f "$record"
  return 1
}

# A new file renamed over the name, as the failure record.
mark_staged() {
  local mark
  mark=$(mktemp "$CACHE_DIR/.install_staged.XXXXXX") && mv -f "$mark" "$STAGED_FILE"
}

# This user's processes that run from the new bundle. On macOS the one open starts is found only
# this way; the old process, should it still be there, is left alone.
new_version_pids() {
  local LC_ALL=C pid owner args
  ps axww -o pid= -o uid= -o args= 2>/dev/null | while read -r pid owner args; do
    if [ "$owner" != "$EUID" ] || [ "$pid" = "$OLD_PID" ] || [ "$pid" = "$$" ]; then continue; fi
    case $args in
      *"$TARGET_APP/Contents/MacOS/"*) printf '%s\n' "$pid" ;;
    esac
  done
}

new_version_running() {
  kill -0 "$WATCH_PID" 2>/dev/null || [ -n "$(new_version_pids)" ]
}

confirmed() {
  [ -e "$CONFIRM_FILE" ] || [ -L "$CONFIRM_FILE" ]
}

# Starts the new version and keeps a process to watch: open -W lasts as long as the application.
start_watched() {
  rm -rf "$CONFIRM_FILE"
  open -n -W "$TARGET_APP" &
  WATCH_PID=$!
}

# True once the new version has left its mark; false when it is gone without one (a crash, an
# exit at once) or has given no sign for START_LIMIT seconds (a hang: then it is ended here).
wait_for_confirmation() {
  local since=$SECONDS
  until confirmed; do
    if ! new_version_running; then
      # Said outright: a bare return in the exit trap returns what came before the trap.
      confirmed
      return $?
    fi
    if [ $((SECONDS - since)) -ge "$START_LIMIT" ]; then
      confirmed && return 0
      end_new_version
      return 1
    fi
    sleep 0.05
  done
  return 0
}

# TERM, then KILL after a grace of 5 s, until nothing of the new version is left.
end_new_version() {
  local signal tries
  for signal in TERM KILL; do
    # shellcheck disable=SC2046 # one process identifier a word
    kill -s "$signal" "$WATCH_PID" $(new_version_pids) 2>/dev/null
    tries=0
    while [ "$tries" -lt 50 ] && new_version_running; do
      sleep 0.1
      tries=$((tries + 1))
    done
    new_version_running || return 0
  done
  return 0
}

# The new version did not start and is gone: the bundle it replaced comes back in one step
# (two renames where the file system cannot exchange), and the version that starts again says so.
# Recorded first: a kill in between leaves a version that could not start anyway.
roll_back() {
  local exchanged=2
  if [ ! -e "$KEPT_APP" ] && [ ! -L "$KEPT_APP" ]; then
    # Gone meanwhile: nothing to go back to, and the new version is all there is.
    open -n "$TARGET_APP"
    return 0
  fi
  # The version too: the new one may have consumed the pending record before it failed.
  record_failure nostart "$OFFERED_VERSION"
  if [ -x "$EXCHANGE" ]; then
    "$EXCHANGE" "$KEPT_APP" "$TARGET_APP" && exchanged=0 || exchanged=$?
  fi
  if [ "$exchanged" = 2 ] && mv "$TARGET_APP" "$STAGE_DIR/failed.app"; then
    if mv "$KEPT_APP" "$TARGET_APP"; then exchanged=0; else mv "$STAGE_DIR/failed.app" "$TARGET_APP"; fi
  fi
  # Its folder will not take it back: it starts from the staging folder, which then stays.
  [ "$exchanged" = 0 ] || TARGET_APP=$KEPT_APP
  open -n "$TARGET_APP"
}

# The image is ours alone, but Spotlight or a scanner may still hold it for a moment ("Resource
# busy"): a few tries, then by force, so that no update leaves it mounted for good.
# An image that never got attached is not waited for.
detach_own_image() {
  if hdiutil detach "$MOUNT_DIR" -quiet; then return 0; fi
  [ -n "$ATTACHED" ] || return 1
  for _ in 1 2; do
    sleep 1
    if hdiutil detach "$MOUNT_DIR" -quiet; then return 0; fi
  done
  sleep 1
  hdiutil detach "$MOUNT_DIR" -force -quiet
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
    record_failure "$STEP" "$NEEDED_KB"
  fi
  wait_for_old_process
  rm -f "$STAGED_FILE"
  # Nothing could be put at the target (its folder could not be made): what ran before starts again.
  if [ ! -e "$TARGET_APP" ] && [ -n "$RUNNING_APP" ]; then TARGET_APP=$RUNNING_APP; fi
  if [ -n "$KEPT_APP" ]; then
    start_watched
  else
    open -n "$TARGET_APP"
  fi
  # Only once the application is back: the image goes, and the bundle it replaced once the new
  # version has shown that it started.
  if [ -n "$MOUNT_DIR" ]; then
    detach_own_image
    rmdir "$MOUNT_DIR" 2>/dev/null
  fi
  if [ -n "$PACKAGE_DIR" ]; then rm -rf "$PACKAGE_DIR"; fi
  # Once it has, open -W is left to end with the application (it may be the application).
  if [ -n "$KEPT_APP" ] && ! wait_for_confirmation; then
    roll_back
  fi
  if [ -n "$STAGE_DIR" ]; then
    case $TARGET_APP in
      "$STAGE_DIR"/*) ;;
      *)
        chmod -R u+w "$STAGE_DIR" 2>/dev/null
        rm -rf "$STAGE_DIR"
        ;;
    esac
  fi
}
trap finish EXIT

[ -n "$RUNNING_APP" ]
[ -x "$PREFLIGHT" ]
if [ -n "$BUILT_APP" ]; then
  # Only new.app in a staging folder beside the target, as the application made it (no link at
  # either): from then on that folder goes on every exit like one of the script's own.
  STEP=copy
  TARGET_DIR=${TARGET_APP%/*}
  BUILT_DIR=""
  case "${BUILT_APP%/*}" in
    "$TARGET_DIR"/.quelmari-update-??????) BUILT_DIR=${BUILT_APP%/*} ;;
  esac
  if [ -z "$BUILT_DIR" ] || [ -L "$BUILT_DIR" ] || [ ! -d "$BUILT_DIR" ] || [ "$BUILT_APP" != "$BUILT_DIR/new.app" ] \
    || [ -L "$BUILT_APP" ] || [ ! -d "$BUILT_APP" ]; then
    exit 1
  fi
  STAGE_DIR=$BUILT_DIR
  # What is swapped in is what was built and checked: its tree digest again, the delta's target.
  STEP=verify
  "$PREFLIGHT" tree "$BUILT_APP" "$EXPECTED_SHA256"
else
  # Only what was verified is installed: the digest again, of the very file that is attached.
  "$PREFLIGHT" verify "$DMG_PATH" "$EXPECTED_SHA256"
  STEP=attach
  MOUNT_DIR=$(mktemp -d /tmp/quelmari-update-XXXXXX)

  # The new bundle is staged while the old process is still quitting; only the swap waits for it.
  hdiutil attach "$DMG_PATH" -nobrowse -readonly -mountpoint "$MOUNT_DIR" -quiet
  ATTACHED=1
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
fi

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

# Staged and checked while the old version still runs: it quits now, and the wait for it starts
# afresh, so that the time without an application is only the swap and the new start.
mark_staged || true
SECONDS=0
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
# The bundle it replaced, if there was one, stays in the staging folder until the new version
# shows that it started.
if [ "$EXCHANGED" = 0 ]; then KEPT_APP="$STAGE_DIR/new.app"; else KEPT_APP="$STAGE_DIR/old.app"; fi
if [ ! -e "$KEPT_APP" ] && [ ! -L "$KEPT_APP" ]; then KEPT_APP=""; fi
