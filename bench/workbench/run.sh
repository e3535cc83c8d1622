#!/usr/bin/env bash
# Start to first paint of the local engine page, and the memory of every process once it has
# loaded, for the application and for Chromium showing the same page in app mode with a fresh
# profile. Medians after a warm-up; the target is at most 1.0 x Chromium for both.
#
#   bench/workbench/run.sh [--quick]
#
# Both run in a network namespace of their own with only the loopback interface, on a virtual
# display of their own. First paint is read from the X server's pixels by the same probe for
# both: the moment the window first shows the page's top bar (its exact colour over 30,000
# pixels). Memory is the sum of Pss over the process tree (and any process that names the
# run's private folder), 3 s after first paint. Each run gets a fresh home, caches and profile.
# Pss divides a shared library's pages among every process on the machine that maps them, so
# other programs using the same libraries lower it; the second memory figure counts each
# resident page of the run once, whoever else maps it, and does not move with them.
# A measurement that cannot be made prints each row as failed (bench/lib.sh) and exits non-zero;
# QUELMARI_BENCH_FORCE_FAIL=workbench fails it.
source "$(dirname "$0")/../../script/lib/common.sh"
source "$ROOT/bench/lib.sh"

RUNS=9
[ "${1:-}" = "--quick" ] && RUNS=5

ROW_PAINT="workbench start, process start to first paint of the engine page (ms)"
ROW_PSS="workbench memory, PSS of all processes once loaded (MiB)"
ROW_PAGES="workbench memory, each resident page counted once (MiB)"
all_failed() { # all_failed WHY
  local name
  for name in "$ROW_PAINT" "$ROW_PSS" "$ROW_PAGES"; do failed_row "$name" "<= 1.0 x peer" "$1"; done
  exit 1
}

# script/bench passes its release build; run alone, the usual build.
BUILD_DIR=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
PROBE="$BUILD_DIR/bench/workbench/quelmari_firstpaint"
GROUPMEM="$BUILD_DIR/bench/workbench/quelmari_groupmem"
APP="$BUILD_DIR/Quelmari Design.app/Contents/MacOS/QuelmariDesign"
WEB="$BUILD_DIR/Quelmari Design.app/Contents/Resources/web"
BAR_COLOUR=16171c   # --bar in resources/web/index.html
BAR_PIXELS=30000
SETTLE_S=3

if [ -z "${QUELMARI_BENCH_INSIDE:-}" ]; then
  forced workbench && all_failed "forced to fail"
  ensure_packages "${BENCH_PACKAGES[@]}"
  ensure_node_modules
  configure_and_build "$BUILD_DIR" >&2 || all_failed "the application did not build"
  command -v chromium >/dev/null || all_failed "chromium is not installed"
  [ -x "$PROBE" ] || all_failed "the first-paint probe was not built (Xlib missing?)"
  [ -x "$GROUPMEM" ] || all_failed "the memory probe was not built"
  REAL_UID=$(id -u)
  if [ "$REAL_UID" -eq 0 ]; then ns=(unshare --net); else ns=(unshare --net --map-root-user); fi
  # The display of our own is started out here: inside, another network namespace would hide
  # the servers already running, one could take a number in use and remove that server's socket
  # file on exit. The namespace reaches it through that file.
  exec "$ROOT/script/lib/with-display" "${ns[@]}" env QUELMARI_BENCH_INSIDE=1 QUELMARI_REAL_UID="$REAL_UID" bash "$0" "$@"
fi

# Inside: loopback only, on the display started for this run.
ip link set lo up
ensure_display

WORK=$(mktemp -d)
cleanup_work() { rm -rf "$WORK"; stop_display; }
trap cleanup_work EXIT

# The same page for Chromium: the engine page with the engine script loaded ahead of its own.
mkdir -p "$WORK/page"
cp "$WEB/fabric.min.js" "$WORK/page/"
sed 's|<meta charset="utf-8">|<meta charset="utf-8">\n<script src="fabric.min.js"></script>|' "$WEB/index.html" >"$WORK/page/index.html"

chromium_flags=(--no-first-run --disable-background-networking --disable-component-update --disable-sync
  --window-size=1360,860)
[ "$QUELMARI_REAL_UID" -eq 0 ] && chromium_flags+=(--no-sandbox)

# Every process below root, by parent links.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      keep[root] = 1; changed = 1
      while (changed) { changed = 0
        for (i in pids) { p = pids[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; changed = 1 } } }
      for (p in keep) print p
    }'
}

run_pids() { # root pid, private folder
  { tree_pids "$1"; pgrep -f -- "$2" || true; } | sort -un
}

pss_kib() {
  local total=0 kib
  for p in "$@"; do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

stop_pids() {
  kill "$@" 2>/dev/null || true
  for _ in $(seq 1 50); do
    local alive=0
    for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && return
    sleep 0.1
  done
  kill -9 "$@" 2>/dev/null || true
}

# run_one NAME PRIVATE_DIR COMMAND... ; appends "ms kib" to $WORK/NAME
run_one() {
  local name=$1 private=$2; shift 2
  local out pid ms
  out=$("$PROBE" "Quelmari Design" "$BAR_COLOUR" "$BAR_PIXELS" 60000 -- "$@") || true
  pid=$(sed -n 's/^pid=\([0-9]*\).*/\1/p' <<<"$out")
  ms=$(sed -n 's/.*first_paint_ms=\([0-9a-z]*\).*/\1/p' <<<"$out")
  sleep "$SETTLE_S"
  mapfile -t pids < <(run_pids "$pid" "$private")
  local kib group
  kib=$(pss_kib "${pids[@]}")
  group=$("$GROUPMEM" "${pids[@]}" | sed -n 's/^group_kib=\([0-9]*\)$/\1/p')
  stop_pids "${pids[@]}"
  if [ "$ms" = "timeout" ] || [ -z "$ms" ]; then
    echo "   $name: no first paint within 60 s" >&2
    return 1
  fi
  printf '   %-9s first paint %5d ms   Pss %7.1f MiB   resident pages %7.1f MiB   (%d processes)\n' \
    "$name" "$ms" "$(calc "$kib / 1024")" "$(calc "${group:-0} / 1024")" "${#pids[@]}"
  echo "$ms $kib ${group:-0}" >>"$WORK/$name"
}

# Each run starts from nothing of its own: a fresh home with fresh caches (the graphics driver's
# shader cache too, which lives there), the same for both.
fresh_home() {
  local home="$WORK/home-$1"
  mkdir -p "$home"
  echo "$home"
}

app_run() {
  local home
  home=$(fresh_home "app-$1")
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    run_one "$2" "$home" "$APP"
}

chromium_run() {
  local home
  home=$(fresh_home "chromium-$1")
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    run_one "$2" "$home" chromium --app="file://$WORK/page/index.html" --user-data-dir="$home/profile" \
    "${chromium_flags[@]}"
}

calc() { awk "BEGIN { print $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== $(chromium --version 2>/dev/null | head -n1); Qt WebEngine $(dpkg-query -W -f='${Version}' libqt6webenginecore6 2>/dev/null)"
echo "== warm-up"
app_run warm warmup-app >/dev/null || all_failed "the application showed no first paint"
chromium_run warm warmup-chromium >/dev/null || all_failed "chromium showed no first paint"
echo "== $RUNS runs each, alternating"
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then
    app_run "$i" app || all_failed "the application showed no first paint"
    chromium_run "$i" chromium || all_failed "chromium showed no first paint"
  else
    chromium_run "$i" chromium || all_failed "chromium showed no first paint"
    app_run "$i" app || all_failed "the application showed no first paint"
  fi
done

app_ms=$(cut -d' ' -f1 "$WORK/app" | median)
app_kib=$(cut -d' ' -f2 "$WORK/app" | median)
app_group=$(cut -d' ' -f3 "$WORK/app" | median)
chr_ms=$(cut -d' ' -f1 "$WORK/chromium" | median)
chr_kib=$(cut -d' ' -f2 "$WORK/chromium" | median)
chr_group=$(cut -d' ' -f3 "$WORK/chromium" | median)
ms_ratio=$(calc "$app_ms / $chr_ms")
mem_ratio=$(calc "$app_kib / $chr_kib")
verdict() { if [ "$(calc "($1 <= 1.0) ? 1 : 0")" -eq 1 ]; then echo "within target"; else echo "ABOVE target"; fi; }

echo "== medians"
printf '   %-28s %10s %10s %8s\n' "" "app" "chromium" "ratio"
printf '   %-28s %10.0f %10.0f %8.2f  %s\n' "start to first paint (ms)" "$app_ms" "$chr_ms" "$ms_ratio" "$(verdict "$ms_ratio")"
printf '   %-28s %10.1f %10.1f %8.2f  %s\n' "memory, Pss of all (MiB)" "$(calc "$app_kib / 1024")" \
  "$(calc "$chr_kib / 1024")" "$mem_ratio" "$(verdict "$mem_ratio")"
if [ "$chr_group" -gt 0 ] && [ "$app_group" -gt 0 ]; then
  group_ratio=$(calc "$app_group / $chr_group")
  printf '   %-28s %10.1f %10.1f %8.2f  %s\n' "memory, pages once (MiB)" "$(calc "$app_group / 1024")" \
    "$(calc "$chr_group / 1024")" "$group_ratio" "$(verdict "$group_ratio")"
fi

# Rows for script/bench: | row | ours | peer | ratio | target | verdict |
spread() { # spread FILE FIELD SCALE -> "median [min–max]"
  local values
  values=$(cut -d' ' -f"$2" "$1" | sort -n)
  printf '%s [%s–%s]' "$(calc "$(median <<<"$values") / $3")" "$(calc "$(head -n1 <<<"$values") / $3")" \
    "$(calc "$(tail -n1 <<<"$values") / $3")"
}
met() { if [ "$(calc "($1 <= 1.0) ? 1 : 0")" -eq 1 ]; then echo met; else echo missed; fi; }
row "$ROW_PAINT" "$(spread "$WORK/app" 1 1)" "$(spread "$WORK/chromium" 1 1) (chromium --app, fresh profile)" \
  "$(printf '%.2f' "$ms_ratio")" "<= 1.0 x peer" "$(met "$ms_ratio")"
row "$ROW_PSS" "$(spread "$WORK/app" 2 1024)" "$(spread "$WORK/chromium" 2 1024) (same chromium)" \
  "$(printf '%.2f' "$mem_ratio")" "<= 1.0 x peer" "$(met "$mem_ratio")"
if [ -n "${group_ratio:-}" ]; then
  row "$ROW_PAGES" "$(spread "$WORK/app" 3 1024)" "$(spread "$WORK/chromium" 3 1024) (same chromium)" \
    "$(printf '%.2f' "$group_ratio")" "<= 1.0 x peer" "$(met "$group_ratio")"
else
  failed_row "$ROW_PAGES" "<= 1.0 x peer" "the memory probe counted no page"
fi
bench_status
