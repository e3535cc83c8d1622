#!/usr/bin/env bash
# Update service benchmarks against peer tools on the same input, in the same run:
#   verifying a package    ours (verifySha256)              vs  openssl dgst -sha256
#   downloading a package  ours (AutoUpdater, window shown) vs  curl -o, from one loopback server
#   request to ready       ours (digest taken as the bytes are written) vs  curl -o then openssl dgst,
#                          and vs the transfer alone through the same code (no digest to compare)
#   resuming a package     cut at 90 % by the server; the next launch fetches the rest, vs a fresh
#                          download from the same server
#   checking an endless    peak memory growth of an interactive check whose manifest never ends,
#   manifest               against the manifest cap
#   an endless package     a server that never stops sending: the most bytes on disk, against the
#                          manifest's size
# Prints markdown rows "| name | ours | peer | ratio | target | verdict |".
#   full:    1 GiB, a warm-up and then the median of 5 runs, [min–max] in brackets
#   --quick: 128 MiB, each row once
source "$(dirname "$0")/../../script/lib/common.sh"

SIZE_MIB=1024
RUNS=5
WARMUP=1
for arg in "$@"; do
  case "$arg" in
    --quick) SIZE_MIB=128; RUNS=1; WARMUP=0 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

for tool in openssl curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_update -j "$JOBS" >/dev/null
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
verdict() { awk "BEGIN { exit !($1) }" && echo ok || echo "below target"; }

PACKAGE="$WORK/package.dmg"
BYTES=$((SIZE_MIB * 1024 * 1024))
head -c "$BYTES" /dev/urandom >"$PACKAGE"
SHA=$(openssl dgst -sha256 -r "$PACKAGE" | cut -d' ' -f1) # also brings the file into the page cache
MB=$(calc "%.3f" "$BYTES / 1000000")
GIB=$(calc "%.6f" "$BYTES / 1073741824")

# run_pairs WHAT OURS PEER: alternates ours and the peer so that both see the same machine; after
# the warm-up their result lines go to ours=() and peer=().
run_pairs() {
  local what=$1 i o p
  ours=() peer=()
  for i in $(seq 1 $((WARMUP + RUNS))); do
    o=$("$2" || true)
    p=$("$3" || true)
    [ "$(field "$o" ok)" = 1 ] && [ "$(field "$p" ok)" = 1 ] || { echo "$what failed: $o / $p" >&2; exit 1; }
    [ "$i" -le "$WARMUP" ] && continue
    ours+=("$o") peer+=("$p")
  done
}

verify_ours() { "$BENCH" verify "$PACKAGE" "$SHA"; }
verify_peer() { "$BENCH" measure openssl dgst -sha256 "$PACKAGE"; }
run_pairs verification verify_ours verify_peer
v_ours=$(values seconds "${ours[@]}")
v_peer=$(values seconds "${peer[@]}")
v_ratio=$(calc %.2f "$(median <<<"$v_peer") / $(median <<<"$v_ours")")
rss_extra=$(values rss_extra_kib "${ours[@]}" | tail -n 1)

# Download: one server process for both clients.
coproc SERVER { exec "$BENCH" serve "$PACKAGE"; }
SERVER_PID=$SERVER_PID
read -r port_line <&"${SERVER[0]}"
URL="http://127.0.0.1:$(field "$port_line" port)/pkg.dmg"

# Each client writes its copy to the same disk, and it is removed after the run.
download_ours() {
  local home="$WORK/home"
  mkdir -p "$home"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" download "$URL" "$BYTES" "$SHA" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
download_peer() {
  "$BENCH" measure curl -s -o "$WORK/curl.out" "$URL"
  local status=$?
  rm -f "$WORK/curl.out"
  return $status
}
run_pairs download download_ours download_peer
dl_ours=("${ours[@]}") dl_peer=("${peer[@]}")
d_ours=$(values seconds "${dl_ours[@]}")
d_peer=$(values seconds "${dl_peer[@]}")
d_ratio=$(calc %.2f "$(median <<<"$d_peer") / $(median <<<"$d_ours")")
m_ours=$(values maxrss_kib "${dl_ours[@]}" | tail -n 1)
m_peer=$(values maxrss_kib "${dl_peer[@]}" | tail -n 1)
panel=$(values panel_per_second "${dl_ours[@]}" | tail -n 1)

# Request to ready-to-install, against the peers' transfer and digest.
transfer_ours() {
  local home="$WORK/home"
  mkdir -p "$home"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" transfer "$URL" "$BYTES" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
ready_peer() {
  "$BENCH" measure bash -c 'curl -s -o "$1" "$2" && openssl dgst -sha256 "$1"' _ "$WORK/curl.out" "$URL"
  local status=$?
  rm -f "$WORK/curl.out"
  return $status
}
# Each comparison alternates its two sides, so that both meet the same load.
run_pairs ready download_ours ready_peer
r_ours=$(values ready_seconds "${ours[@]}")
r_peer=$(values seconds "${peer[@]}")
r_ratio_peer=$(calc %.2f "$(median <<<"$r_ours") / $(median <<<"$r_peer")")
rc_ours=$(values cpu "${ours[@]}")
rc_peer=$(values cpu "${peer[@]}")
rc_ratio=$(calc %.2f "$(median <<<"$rc_ours") / $(median <<<"$rc_peer")")
run_pairs alone download_ours transfer_ours
a_ours=$(values ready_seconds "${ours[@]}")
t_alone=$(values seconds "${peer[@]}")
r_ratio_alone=$(calc %.2f "$(median <<<"$a_ours") / $(median <<<"$t_alone")")
# CPU of the transfer alone against curl's; with the digest, in the request-to-ready CPU row.
c_ours=$(values cpu "${peer[@]}")
c_peer=$(values cpu "${dl_peer[@]}")
c_ratio=$(calc %.2f "$(median <<<"$c_ours") / $(median <<<"$c_peer")")

# Resume: the server breaks the first transfer at 90 % and the first launch quits while it waits
# to reconnect; a second launch in the same home fetches the rest.
CUT=$((BYTES * 9 / 10))
MISSING=$((BYTES - CUT))
serve_command() {
  echo "$1" >&"${SERVER[1]}"
  local answer
  read -r answer <&"${SERVER[0]}"
  echo "$answer"
}
resume_ours() {
  # A path of its own for each run (run in a subshell).
  local home="$WORK/home-resume" path="/cut-$(date +%s%N).dmg"
  mkdir -p "$home"
  local env=(HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen)
  local url="http://127.0.0.1:$(field "$port_line" port)$path" first before line after
  [ "$(field "$(serve_command "cut $path $CUT")" ok)" = 1 ] || return 1
  first=$(env "${env[@]}" "$BENCH" cut "$url" "$BYTES" "$SHA" 2>/dev/null) || { rm -rf "$home"; return 1; }
  before=$(field "$(serve_command sent)" body_bytes)
  line=$(env "${env[@]}" "$BENCH" download "$url" "$BYTES" "$SHA" 2>/dev/null)
  local status=$?
  after=$(field "$(serve_command sent)" body_bytes)
  rm -rf "$home"
  [ $status -eq 0 ] || return 1
  echo "$line fetched_again=$((after - before))"
}
run_pairs resume resume_ours download_ours
res_ours=$(values ready_seconds "${ours[@]}")
res_fresh=$(values ready_seconds "${peer[@]}")
res_ratio=$(calc %.2f "$(median <<<"$res_ours") / $(median <<<"$res_fresh")")
fetched_worst=$(values fetched_again "${ours[@]}" | tail -n 1)
fetched_ratio=$(calc %.4f "$fetched_worst / $MISSING")

# An endless manifest: the check reads up to its cap, gives up and says so.
[ "$(field "$(serve_command "endless /endless.json")" ok)" = 1 ] || { echo "endless route refused" >&2; exit 1; }
endless_check() {
  local home="$WORK/home-check"
  mkdir -p "$home"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" check "http://127.0.0.1:$(field "$port_line" port)/endless.json" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
endless_lines=()
for _ in $(seq 1 "$RUNS"); do
  line=$(endless_check || true)
  [ "$(field "$line" ok)" = 1 ] || { echo "endless manifest check failed: $line" >&2; exit 1; }
  endless_lines+=("$line")
done
e_growth=$(values rss_growth_kib "${endless_lines[@]}" | tail -n 1)
e_cap=$(field "${endless_lines[0]}" cap_kib)
# The cap, and room for one more network read and the decoding buffers.
e_target=$((e_cap + 4096))

# Endless package: the server sends without end; the manifest's size is that of the package.
endless_ours() {
  local home="$WORK/home-endless" path
  path="/endless-$(date +%s%N).dmg"
  mkdir -p "$home"
  [ "$(field "$(serve_command "endless $path")" ok)" = 1 ] || return 1
  HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" endless "http://127.0.0.1:$(field "$port_line" port)$path" "$BYTES" 2>/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}
endless_runs=()
for i in $(seq 1 "$RUNS"); do
  if ! line=$(endless_ours) || [ "$(field "$line" ok)" != 1 ]; then echo "endless failed: $line" >&2; exit 1; fi
  endless_runs+=("$line")
done
e_most=$(values most_on_disk "${endless_runs[@]}" | tail -n 1)
e_kept=$(values kept "${endless_runs[@]}" | tail -n 1)
e_written=$(values written "${endless_runs[@]}" | tail -n 1)
e_ratio=$(calc %.4f "$e_most / $BYTES")

name="${SIZE_MIB} MiB package"
echo "| verify $name, throughput (MB/s) | $(spread %.0f "$MB / x" "$v_ours") | $(spread %.0f "$MB / x" "$v_peer") (openssl dgst -sha256) | $v_ratio | >= 0.9 | $(verdict "$v_ratio >= 0.9") |"
echo "| verify $name, peak memory above the start (MiB) | $(calc %.1f "$rss_extra / 1024") | — | — | <= 64 | $(verdict "$rss_extra <= 65536") |"
echo "| download $name from loopback, window shown (MB/s) | $(spread %.0f "$MB / x" "$d_ours") | $(spread %.0f "$MB / x" "$d_peer") (curl -o) | $d_ratio | >= 0.8 | $(verdict "$d_ratio >= 0.8") |"
echo "| download CPU time, transfer alone (s per GiB) | $(spread %.2f "x / $GIB" "$c_ours") | $(spread %.2f "x / $GIB" "$c_peer") (curl -o) | $c_ratio | <= 1.2 x peer | $(verdict "$c_ratio <= 1.2") |"
echo "| download peak memory (MiB) | $(calc %.0f "$m_ours / 1024") | $(calc %.0f "$m_peer / 1024") (curl -o) | — | — | — |"
echo "| progress panel changes per second during the download | $panel | — | — | <= 60 | $(verdict "$panel <= 60") |"
echo "| request to ready-to-install, $name from loopback (s) | $(spread %.3f "x" "$r_ours") | $(spread %.3f "x" "$r_peer") (curl -o, then openssl dgst -sha256) | $r_ratio_peer | — | — |"
echo "| request to ready-to-install CPU time (s per GiB) | $(spread %.2f "x / $GIB" "$rc_ours") | $(spread %.2f "x / $GIB" "$rc_peer") (curl -o, then openssl dgst -sha256) | $rc_ratio | — | — |"
echo "| request to ready-to-install against the transfer alone, same client code (s) | $(spread %.3f "x" "$a_ours") | $(spread %.3f "x" "$t_alone") (transfer alone) | $r_ratio_alone | <= 1.1 | $(verdict "$r_ratio_alone <= 1.1") |"
echo "| resume $name cut at 90 %, bytes fetched again / bytes missing (worst run) | $fetched_worst | $MISSING (missing) | $fetched_ratio | <= 1.01 | $(verdict "$fetched_ratio <= 1.01") |"
echo "| resume $name cut at 90 %, next launch request to ready-to-install (s) | $(spread %.3f "x" "$res_ours") | $(spread %.3f "x" "$res_fresh") (fresh download, same server) | $res_ratio | — | — |"
echo "| update check against an endless manifest, peak memory growth (MiB, worst run) | $(calc %.1f "$e_growth / 1024") | — | — | <= $(calc %.0f "$e_target / 1024") (cap $(calc %.0f "$e_cap / 1024") + 4) | $(verdict "$e_growth <= $e_target") |"
echo "| endless package, manifest size $BYTES: most bytes on disk (worst run) / kept after | $e_most / $e_kept (all writes of the process: $e_written) | $BYTES (size) | $e_ratio | == size, nothing kept | $(verdict "$e_most == $BYTES && $e_kept == 0") |"
