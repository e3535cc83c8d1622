#!/usr/bin/env bash
# Update service benchmarks against peer tools and against the floor, on the same input, in the
# same run:
#   verifying a package    ours (verifySha256)              vs  openssl dgst -sha256, and vs the
#                          digest's ceiling on one core (openssl speed -evp sha256)
#   downloading a package  ours (AutoUpdater, window shown) vs  curl -o, from one loopback server;
#                          its memory also against the same download of a 1 MiB package
#   request to ready       ours (digest taken as the bytes are written) vs  curl -o then openssl dgst,
#                          and vs the slower of the transfer alone through the same code (no digest
#                          to compare) and the digest alone (verifySha256 of the same package)
#   resuming a package     cut at 90 % by the server; the next launch fetches the rest, vs a fresh
#                          download from the same server
#   checking an endless    peak memory growth of an interactive check whose manifest never ends,
#   manifest               against the manifest cap
#   an endless package     a server that never stops sending: the most bytes on disk, against the
#                          manifest's size
# The end of a transfer is the downloader's own fact (its count reaching the package's size),
# not what the panel shows.
# Prints markdown rows "| name | ours | peer | ratio | target | verdict |" (bench/lib.sh); a
# measurement that fails prints its rows as failed and the script exits non-zero.
#   full:    1 GiB, a warm-up and then the median of 5 runs, [min–max] in brackets
#   --quick: 128 MiB, each row once
# QUELMARI_BENCH_FORCE_FAIL=KEY fails one measurement: verify, download, ready, alone, resume,
# endless-check or endless-package.
source "$(dirname "$0")/../../script/lib/common.sh"
source "$ROOT/bench/lib.sh"

SIZE_MIB=1024
RUNS=5
WARMUP=1
CEILING_SECONDS=3
for arg in "$@"; do
  case "$arg" in
    --quick) SIZE_MIB=128; RUNS=1; WARMUP=0; CEILING_SECONDS=1 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

name="${SIZE_MIB} MiB package"
BYTES=$((SIZE_MIB * 1024 * 1024))
# Every row, with its target, so that a run that cannot start still names each of them.
ROW_VERIFY="verify $name, throughput (MB/s)"
ROW_VERIFY_MEMORY="verify $name, peak memory above the start (MiB)"
ROW_CEILING="verify $name against the digest's ceiling on one core (MB/s)"
ROW_DOWNLOAD="download $name from loopback, window shown (MB/s)"
ROW_DOWNLOAD_CPU="download CPU time, transfer alone (s per GiB)"
ROW_DOWNLOAD_MEMORY="download $name, peak memory of the whole process (MiB)"
ROW_DOWNLOAD_GROWTH="download $name, peak memory above the same download of a 1 MiB package (MiB)"
ROW_PANEL="progress panel changes per second during the download"
ROW_READY="request to ready-to-install, $name from loopback (s)"
ROW_READY_CPU="request to ready-to-install CPU time (s per GiB)"
ROW_READY_FLOOR="request to ready-to-install against the slower of the transfer alone and the digest alone, same run (s)"
ROW_RESUME="resume $name cut at 90 %, bytes fetched again / bytes missing (worst run)"
ROW_RESUME_READY="resume $name cut at 90 %, next launch request to ready-to-install (s)"
ROW_ENDLESS_CHECK="update check against an endless manifest, peak memory growth (MiB, worst run)"
ROW_ENDLESS="endless package, manifest size $BYTES: most bytes on disk (worst run) / kept after"
ALL_ROWS=("$ROW_VERIFY|>= 0.9" "$ROW_VERIFY_MEMORY|<= 64" "$ROW_CEILING|>= 0.95" "$ROW_DOWNLOAD|>= 0.8"
  "$ROW_DOWNLOAD_CPU|<= 1.2 x peer" "$ROW_DOWNLOAD_MEMORY|<= 32" "$ROW_DOWNLOAD_GROWTH|—" "$ROW_PANEL|<= 60"
  "$ROW_READY|—" "$ROW_READY_CPU|—" "$ROW_READY_FLOOR|<= 1.05" "$ROW_RESUME|<= 1.01" "$ROW_RESUME_READY|—"
  "$ROW_ENDLESS_CHECK|<= cap + 4" "$ROW_ENDLESS|== size, nothing kept")
all_failed() { # all_failed WHY: every row, as failed
  local entry
  for entry in "${ALL_ROWS[@]}"; do failed_row "${entry%%|*}" "${entry##*|}" "$1"; done
  exit 1
}

for tool in openssl curl; do
  command -v "$tool" >/dev/null || all_failed "$tool is missing"
done
build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_update -j "$JOBS" >/dev/null || all_failed "bench_update did not build"
BENCH="$build/bench/update/bench_update"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-update-XXXXXX")
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

field() { # field LINE KEY
  sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"
}
values() { # values KEY LINE...: one value per line, sorted
  local key=$1 line
  shift
  for line in "$@"; do field "$line" "$key"; done | sort -g
}
median() { awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# spread FORMAT SCALE SORTED_VALUES: "median [min–max]" of SCALE / value (a rate) or value * SCALE
spread() {
  local format=$1 expression=$2 sorted=$3
  local mid lo hi
  mid=$(median <<<"$sorted")
  lo=$(head -n 1 <<<"$sorted")
  hi=$(tail -n 1 <<<"$sorted")
  if [ "$RUNS" -eq 1 ]; then
    calc "$format" "${expression//x/$mid}"
  else
    # A rate turns the slowest run into the smallest figure.
    local a b
    a=$(calc "$format" "${expression//x/$lo}")
    b=$(calc "$format" "${expression//x/$hi}")
    if awk "BEGIN { exit !($a > $b) }"; then local t=$a; a=$b; b=$t; fi
    printf '%s [%s–%s]' "$(calc "$format" "${expression//x/$mid}")" "$a" "$b"
  fi
}

PACKAGE="$WORK/package.dmg"
SMALL="$WORK/small.dmg"
SMALL_BYTES=$((1024 * 1024))
head -c "$BYTES" /dev/urandom >"$PACKAGE" || all_failed "no room for the package"
head -c "$SMALL_BYTES" "$PACKAGE" >"$SMALL"
SHA=$(openssl dgst -sha256 -r "$PACKAGE" | cut -d' ' -f1) # also brings the file into the page cache
SMALL_SHA=$(openssl dgst -sha256 -r "$SMALL" | cut -d' ' -f1)
MB=$(calc "%.3f" "$BYTES / 1000000")
GIB=$(calc "%.6f" "$BYTES / 1073741824")

# run_set WHAT COMMAND...: runs the commands in turn, so that each meets the same machine, a
# warm-up round and then RUNS rounds; after the warm-up the result lines of the n-th command go
# to the array set_n. False as soon as a line lacks ok=1 (a measurement forced to fail has its
# first line replaced); SET_WHY then says which and why.
set_1=() set_2=() set_3=() SET_WHY=

run_set() {
  local what=$1 i n command line
  shift
  for n in $(seq 1 $#); do eval "set_$n=()"; done
  for i in $(seq 1 $((WARMUP + RUNS))); do
    n=0
    for command in "$@"; do
      n=$((n + 1))
      line=$("$command" || true)
      forced "$what" && line="ok=0 (forced to fail)"
      if [ "$(field "$line" ok)" != 1 ]; then
        echo "$what failed: $command: ${line:-no output}" >&2
        if forced "$what"; then SET_WHY="forced to fail"; else SET_WHY="$command: ${line:-no output}"; fi
        return 1
      fi
      [ "$i" -le "$WARMUP" ] && continue
      eval "set_$n+=(\"\$line\")"
    done
  done
}

# Verification, against openssl's digest of the same file and the digest's own speed on one core.
verify_ours() { "$BENCH" verify "$PACKAGE" "$SHA"; }
verify_peer() { "$BENCH" measure openssl dgst -sha256 "$PACKAGE"; }
# "sha256  2097553.41k": thousands of bytes per second, 16 KiB pieces.
verify_ceiling() {
  local out kb
  out=$(openssl speed -evp sha256 -bytes 16384 -seconds "$CEILING_SECONDS" 2>/dev/null) || { echo "ok=0"; return 1; }
  kb=$(awk '$1 == "sha256" && $2 ~ /k$/ { sub(/k$/, "", $2); print $2 }' <<<"$out" | tail -n 1)
  [ -n "$kb" ] || { echo "ok=0 openssl speed printed no figure"; return 1; }
  echo "ok=1 mb_per_second=$(calc %.1f "$kb / 1000")"
}
if run_set verify verify_ours verify_peer verify_ceiling; then
  v_ours=$(values seconds "${set_1[@]}")
  v_peer=$(values seconds "${set_2[@]}")
  v_ceiling=$(values mb_per_second "${set_3[@]}")
  v_ratio=$(calc %.2f "$(median <<<"$v_peer") / $(median <<<"$v_ours")")
  v_ceiling_ratio=$(calc %.2f "$MB / $(median <<<"$v_ours") / $(median <<<"$v_ceiling")")
  rss_extra=$(values rss_extra_kib "${set_1[@]}" | tail -n 1)
  row "$ROW_VERIFY" "$(spread %.0f "$MB / x" "$v_ours")" "$(spread %.0f "$MB / x" "$v_peer") (openssl dgst -sha256)" \
    "$v_ratio" ">= 0.9" "$(judge "$v_ratio >= 0.9")"
  row "$ROW_VERIFY_MEMORY" "$(calc %.1f "$rss_extra / 1024")" — — "<= 64" "$(judge "$rss_extra <= 65536")"
  row "$ROW_CEILING" "$(spread %.0f "$MB / x" "$v_ours")" \
    "$(spread %.0f "x" "$v_ceiling") (openssl speed -evp sha256 -bytes 16384, one core)" "$v_ceiling_ratio" ">= 0.95" \
    "$(judge "$v_ceiling_ratio >= 0.95")"
else
  failed_row "$ROW_VERIFY" ">= 0.9" "$SET_WHY"
  failed_row "$ROW_VERIFY_MEMORY" "<= 64" "$SET_WHY"
  failed_row "$ROW_CEILING" ">= 0.95" "$SET_WHY"
fi

# Download: one server process for every client.
coproc SERVER { exec "$BENCH" serve "$PACKAGE"; }
SERVER_PID=$SERVER_PID
port_line=
read -r -t 30 port_line <&"${SERVER[0]}" || true
PORT=$(field "$port_line" port)
[ -n "$PORT" ] || all_failed "the loopback server did not start"
URL="http://127.0.0.1:$PORT/pkg.dmg"
serve_command() {
  echo "$1" >&"${SERVER[1]}"
  local answer
  read -r -t 30 answer <&"${SERVER[0]}" || true
  echo "$answer"
}
SMALL_URL="http://127.0.0.1:$PORT/small.dmg"
[ "$(field "$(serve_command "file /small.dmg $SMALL")" ok)" = 1 ] || all_failed "the server refused the small package"

# client MODE ARGS...: the client in a home of its own, removed after the run (the copy it wrote too).
client() {
  local home="$WORK/home"
  mkdir -p "$home"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" "$@" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
download_ours() { client download "$URL" "$BYTES" "$SHA"; }
download_small() { client download "$SMALL_URL" "$SMALL_BYTES" "$SMALL_SHA"; }
transfer_ours() { client transfer "$URL" "$BYTES"; }
download_peer() {
  "$BENCH" measure curl -s -o "$WORK/curl.out" "$URL"
  local status=$?
  rm -f "$WORK/curl.out"
  return $status
}
ready_peer() {
  "$BENCH" measure bash -c 'curl -s -o "$1" "$2" && openssl dgst -sha256 "$1"' _ "$WORK/curl.out" "$URL"
  local status=$?
  rm -f "$WORK/curl.out"
  return $status
}

download_ok=false download_why='' ready_why='' alone_why=''
if run_set download download_ours download_peer download_small; then
  download_ok=true
  dl_peer=("${set_2[@]}")
  d_ours=$(values seconds "${set_1[@]}")
  d_peer=$(values seconds "${set_2[@]}")
  d_ratio=$(calc %.2f "$(median <<<"$d_peer") / $(median <<<"$d_ours")")
  m_ours=$(values maxrss_kib "${set_1[@]}" | tail -n 1)
  m_peer=$(values maxrss_kib "${set_2[@]}" | tail -n 1)
  m_small=$(values maxrss_kib "${set_3[@]}" | head -n 1)
  panel=$(values panel_per_second "${set_1[@]}" | tail -n 1)
  row "$ROW_DOWNLOAD" "$(spread %.0f "$MB / x" "$d_ours")" "$(spread %.0f "$MB / x" "$d_peer") (curl -o)" "$d_ratio" \
    ">= 0.8" "$(judge "$d_ratio >= 0.8")"
else
  download_why=$SET_WHY
  failed_row "$ROW_DOWNLOAD" ">= 0.8" "$download_why"
fi

# Request to ready-to-install, against the peers' transfer and digest.
if run_set ready download_ours ready_peer; then
  r_ours=$(values ready_seconds "${set_1[@]}")
  r_peer=$(values seconds "${set_2[@]}")
  r_ratio_peer=$(calc %.2f "$(median <<<"$r_ours") / $(median <<<"$r_peer")")
  rc_ours=$(values cpu "${set_1[@]}")
  rc_peer=$(values cpu "${set_2[@]}")
  rc_ratio=$(calc %.2f "$(median <<<"$rc_ours") / $(median <<<"$rc_peer")")
  ready_rows=(
    "$ROW_READY|$(spread %.3f "x" "$r_ours")|$(spread %.3f "x" "$r_peer") (curl -o, then openssl dgst -sha256)|$r_ratio_peer"
    "$ROW_READY_CPU|$(spread %.2f "x / $GIB" "$rc_ours")|$(spread %.2f "x / $GIB" "$rc_peer") (curl -o, then openssl dgst -sha256)|$rc_ratio")
else
  ready_why=$SET_WHY
  ready_rows=()
fi

# The floor of request to ready: the slower of its two parts, each measured alone in the same rounds.
alone_ok=false
if run_set alone download_ours transfer_ours verify_ours; then
  alone_ok=true
  a_ours=$(values ready_seconds "${set_1[@]}")
  t_alone=$(values seconds "${set_2[@]}")
  g_alone=$(values seconds "${set_3[@]}")
  t_mid=$(median <<<"$t_alone")
  g_mid=$(median <<<"$g_alone")
  floor=$(calc %.4f "($t_mid > $g_mid) ? $t_mid : $g_mid")
  r_ratio_floor=$(calc %.2f "$(median <<<"$a_ours") / $floor")
  # CPU of the transfer alone, against curl's; with the digest, in the request-to-ready CPU row.
  c_ours=$(values cpu "${set_2[@]}")
else
  alone_why=$SET_WHY
fi

if $download_ok && $alone_ok; then
  c_peer=$(values cpu "${dl_peer[@]}")
  c_ratio=$(calc %.2f "$(median <<<"$c_ours") / $(median <<<"$c_peer")")
  row "$ROW_DOWNLOAD_CPU" "$(spread %.2f "x / $GIB" "$c_ours")" "$(spread %.2f "x / $GIB" "$c_peer") (curl -o)" "$c_ratio" \
    "<= 1.2 x peer" "$(judge "$c_ratio <= 1.2")"
else
  failed_row "$ROW_DOWNLOAD_CPU" "<= 1.2 x peer" "${download_why:-$alone_why}"
fi
if $download_ok; then
  row "$ROW_DOWNLOAD_MEMORY" "$(calc %.1f "$m_ours / 1024")" "$(calc %.1f "$m_peer / 1024") (curl -o)" — "<= 32" \
    "$(judge "$m_ours <= 32768")"
  row "$ROW_DOWNLOAD_GROWTH" "$(calc %.1f "($m_ours - $m_small) / 1024")" \
    "$(calc %.1f "$m_small / 1024") (1 MiB package: libraries, window, fonts)" — — measured
  row "$ROW_PANEL" "$panel" — — "<= 60" "$(judge "$panel <= 60")"
else
  failed_row "$ROW_DOWNLOAD_MEMORY" "<= 32" "$download_why"
  failed_row "$ROW_DOWNLOAD_GROWTH" — "$download_why"
  failed_row "$ROW_PANEL" "<= 60" "$download_why"
fi
if [ ${#ready_rows[@]} -gt 0 ]; then
  for entry in "${ready_rows[@]}"; do
    IFS='|' read -r r_name r_value r_peer_value r_ratio <<<"$entry"
    row "$r_name" "$r_value" "$r_peer_value" "$r_ratio" — measured
  done
else
  failed_row "$ROW_READY" — "$ready_why"
  failed_row "$ROW_READY_CPU" — "$ready_why"
fi
if $alone_ok; then
  row "$ROW_READY_FLOOR" "$(spread %.3f "x" "$a_ours")" \
    "$(calc %.3f "$floor") (transfer alone $(spread %.3f "x" "$t_alone"), digest alone $(spread %.3f "x" "$g_alone"))" \
    "$r_ratio_floor" "<= 1.05" "$(judge "$r_ratio_floor <= 1.05")"
else
  failed_row "$ROW_READY_FLOOR" "<= 1.05" "$alone_why"
fi

# Resume: the server breaks the first transfer at 90 % and the first launch quits while it waits
# to reconnect; a second launch in the same home fetches the rest.
CUT=$((BYTES * 9 / 10))
MISSING=$((BYTES - CUT))
resume_ours() {
  # A path of its own for each run (run in a subshell).
  local home="$WORK/home-resume" path="/cut-$(date +%s%N).dmg"
  mkdir -p "$home"
  local env=(HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen)
  local url="http://127.0.0.1:$PORT$path" before line after
  [ "$(field "$(serve_command "cut $path $CUT")" ok)" = 1 ] || return 1
  env "${env[@]}" "$BENCH" cut "$url" "$BYTES" "$SHA" >/dev/null 2>&1 || { rm -rf "$home"; return 1; }
  before=$(field "$(serve_command sent)" body_bytes)
  line=$(env "${env[@]}" "$BENCH" download "$url" "$BYTES" "$SHA" 2>/dev/null)
  local status=$?
  after=$(field "$(serve_command sent)" body_bytes)
  rm -rf "$home"
  [ $status -eq 0 ] || return 1
  echo "$line fetched_again=$((after - before))"
}
if run_set resume resume_ours download_ours; then
  res_ours=$(values ready_seconds "${set_1[@]}")
  res_fresh=$(values ready_seconds "${set_2[@]}")
  res_ratio=$(calc %.2f "$(median <<<"$res_ours") / $(median <<<"$res_fresh")")
  fetched_worst=$(values fetched_again "${set_1[@]}" | tail -n 1)
  fetched_ratio=$(calc %.4f "$fetched_worst / $MISSING")
  row "$ROW_RESUME" "$fetched_worst" "$MISSING (missing)" "$fetched_ratio" "<= 1.01" "$(judge "$fetched_ratio <= 1.01")"
  row "$ROW_RESUME_READY" "$(spread %.3f "x" "$res_ours")" "$(spread %.3f "x" "$res_fresh") (fresh download, same server)" \
    "$res_ratio" — measured
else
  failed_row "$ROW_RESUME" "<= 1.01" "$SET_WHY"
  failed_row "$ROW_RESUME_READY" — "$SET_WHY"
fi

# An endless manifest: the check reads up to its cap, gives up and says so.
endless_check() {
  local home="$WORK/home-check"
  mkdir -p "$home"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" check "http://127.0.0.1:$PORT/endless.json" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
SET_WHY="the server refused the endless manifest"
if [ "$(field "$(serve_command "endless /endless.json")" ok)" = 1 ] && run_set endless-check endless_check; then
  e_growth=$(values rss_growth_kib "${set_1[@]}" | tail -n 1)
  e_cap=$(field "${set_1[0]}" cap_kib)
  # The cap, and room for one more network read and the decoding buffers.
  e_target=$((e_cap + 4096))
  row "$ROW_ENDLESS_CHECK" "$(calc %.1f "$e_growth / 1024")" — — \
    "<= $(calc %.0f "$e_target / 1024") (cap $(calc %.0f "$e_cap / 1024") + 4)" "$(judge "$e_growth <= $e_target")"
else
  failed_row "$ROW_ENDLESS_CHECK" "<= cap + 4" "$SET_WHY"
fi

# Endless package: the server sends without end; the manifest's size is that of the package.
endless_ours() {
  local home="$WORK/home-endless" path
  path="/endless-$(date +%s%N).dmg"
  mkdir -p "$home"
  [ "$(field "$(serve_command "endless $path")" ok)" = 1 ] || return 1
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" endless "http://127.0.0.1:$PORT$path" "$BYTES" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
if run_set endless-package endless_ours; then
  e_most=$(values most_on_disk "${set_1[@]}" | tail -n 1)
  e_kept=$(values kept "${set_1[@]}" | tail -n 1)
  e_written=$(values written "${set_1[@]}" | tail -n 1)
  e_ratio=$(calc %.4f "$e_most / $BYTES")
  row "$ROW_ENDLESS" "$e_most / $e_kept (all writes of the process: $e_written)" "$BYTES (size)" "$e_ratio" \
    "== size, nothing kept" "$(judge "$e_most == $BYTES && $e_kept == 0")"
else
  failed_row "$ROW_ENDLESS" "== size, nothing kept" "$SET_WHY"
fi

bench_status
