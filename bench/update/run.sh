#!/usr/bin/env bash
# Update service benchmarks against peer tools on the same input, in the same run:
#   verifying a package    ours (verifySha256)              vs  openssl dgst -sha256
#   downloading a package  ours (AutoUpdater, window shown) vs  curl -o, from one loopback server
# Prints rows "name | ours | peer | ratio". --quick uses 128 MiB instead of 1 GiB.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${QUELMARI_BUILD_DIR:-$ROOT/build}
SIZE_MIB=1024
RUNS=3
for arg in "$@"; do
  case "$arg" in
    --quick) SIZE_MIB=128 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

for tool in openssl curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_update -j "${JOBS:-8}" >/dev/null
BENCH="$BUILD_DIR/bench/update/bench_update"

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
best() { # best KEY LINE... : the smallest value of KEY
  local key=$1; shift
  local line
  for line in "$@"; do field "$line" "$key"; done | sort -g | head -n 1
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
row() { printf '%-34s | %10s | %10s | %s\n' "$@"; }

PACKAGE="$WORK/package.dmg"
BYTES=$((SIZE_MIB * 1024 * 1024))
head -c "$BYTES" /dev/urandom >"$PACKAGE"
SHA=$(openssl dgst -sha256 -r "$PACKAGE" | cut -d' ' -f1) # also brings the file into the page cache

ours=() peer=()
for _ in $(seq 1 "$RUNS"); do
  ours+=("$("$BENCH" verify "$PACKAGE" "$SHA")")
  peer+=("$("$BENCH" measure openssl dgst -sha256 "$PACKAGE")")
done
for line in "${ours[@]}"; do [ "$(field "$line" ok)" = 1 ] || { echo "verification failed: $line" >&2; exit 1; }; done
verify_ours=$(best seconds "${ours[@]}")
verify_peer=$(best seconds "${peer[@]}")
rss_extra=$(for line in "${ours[@]}"; do field "$line" rss_extra_kib; done | sort -g | tail -n 1)

# One server process for both clients; each client writes its copy to the same disk.
coproc SERVER { exec "$BENCH" serve "$PACKAGE"; }
SERVER_PID=$SERVER_PID
read -r port_line <&"${SERVER[0]}"
URL="http://127.0.0.1:$(field "$port_line" port)/pkg.dmg"

dl_ours=() dl_peer=()
for _ in $(seq 1 "$RUNS"); do
  home="$WORK/home"
  rm -rf "$home" "$WORK/curl.out"
  mkdir -p "$home"
  dl_ours+=("$(HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
    "$BENCH" download "$URL" "$BYTES" "$SHA" 2>/dev/null)")
  rm -rf "$home"
  dl_peer+=("$("$BENCH" measure curl -s -o "$WORK/curl.out" "$URL")")
  rm -f "$WORK/curl.out"
done
for line in "${dl_ours[@]}" "${dl_peer[@]}"; do [ "$(field "$line" ok)" = 1 ] || { echo "download failed: $line" >&2; exit 1; }; done
down_ours=$(best seconds "${dl_ours[@]}")
down_peer=$(best seconds "${dl_peer[@]}")
cpu_ours=$(best cpu "${dl_ours[@]}")
cpu_peer=$(best cpu "${dl_peer[@]}")
panel_rate=$(for line in "${dl_ours[@]}"; do field "$line" panel_per_second; done | sort -g | tail -n 1)
rss_ours=$(for line in "${dl_ours[@]}"; do field "$line" maxrss_kib; done | sort -g | tail -n 1)
rss_peer=$(for line in "${dl_peer[@]}"; do field "$line" maxrss_kib; done | sort -g | tail -n 1)

MB=$(calc "%.3f" "$BYTES / 1000000")
GIB=$(calc "%.6f" "$BYTES / 1073741824")
echo "update service, ${SIZE_MIB} MiB package, best of $RUNS runs"
row "name" "ours" "peer" "ratio"
row "verify throughput MB/s (openssl)" "$(calc %.0f "$MB / $verify_ours")" "$(calc %.0f "$MB / $verify_peer")" \
  "$(calc %.2f "$verify_peer / $verify_ours")"
row "verify peak RSS extra MiB" "$(calc %.1f "$rss_extra / 1024")" "-" "limit 64"
row "download throughput MB/s (curl)" "$(calc %.0f "$MB / $down_ours")" "$(calc %.0f "$MB / $down_peer")" \
  "$(calc %.2f "$down_peer / $down_ours")"
row "download CPU s/GiB (curl)" "$(calc %.2f "$cpu_ours / $GIB")" "$(calc %.2f "$cpu_peer / $GIB")" \
  "$(calc %.2f "$cpu_ours / $cpu_peer")"
row "download peak RSS MiB (curl)" "$(calc %.0f "$rss_ours / 1024")" "$(calc %.0f "$rss_peer / 1024")" "-"
row "panel updates per second" "$panel_rate" "-" "limit 60"
