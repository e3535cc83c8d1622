# Shared by script/run, script/test and script/bench. Sourced, not run.
# shellcheck shell=bash
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck disable=SC2034 # for the scripts that source this file
BUILD_DIR=${QUELMARI_BUILD_DIR:-$ROOT/build}
IS_MACOS=false
[ "$(uname -s)" = Darwin ] && IS_MACOS=true
if $IS_MACOS; then
  JOBS=${JOBS:-$(sysctl -n hw.ncpu)}
else
  JOBS=${JOBS:-$(nproc)}
fi

# refuse_on_macos WHAT: for the Linux-only scripts (Xvfb, xdotool, /proc, libFuzzer, apt).
refuse_on_macos() {
  if $IS_MACOS; then
    echo "$(basename "$0"): $1 runs on Linux only; docs/macos.md says what runs on macOS" >&2
    exit 2
  fi
}

APT_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev qt6-translations-l10n libgl-dev libssl-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-wqy-microhei openbox trash-cli
  qt6-svg-dev
  libarchive-tools xorriso attr
  clang libclang-rt-14-dev llvm-14
  libgnustep-base-dev libgnustep-gui-dev
  curl openssl locales procps
  libx11-dev
  shellcheck python3
  zlib1g-dev libzstd-dev
)
# Only the benchmarks compare with a browser, in a network namespace of their own.
# shellcheck disable=SC2034 # script/bench installs them
BENCH_PACKAGES=(chromium iproute2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ensure_packages [EXTRA...]: the build and test packages, plus any extra ones.
ensure_packages() {
  if $IS_MACOS; then
    ensure_macos_tools
    return
  fi
  local missing=()
  for p in "${APT_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# macOS: nothing is installed for you (no apt); say what is missing. Qt comes from Qt's installer
# (CMAKE_PREFIX_PATH), the rest from Homebrew; docs/macos.md has the commands.
ensure_macos_tools() {
  local missing=()
  for tool in cmake ninja node npm xcrun; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing on this Mac: ${missing[*]} (brew install cmake ninja node; xcode-select --install)" >&2
    exit 1
  fi
}

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1"; else shasum -a 256 "$1"; fi
}

ensure_node_modules() {
  # fabric is copied into the bundle; its optional server-side dependencies are not needed.
  # A stamp of the lock file's content, not its age: worktrees share one node_modules.
  local stamp="$ROOT/node_modules/.quelmari-lock" want
  want=$(sha256_of "$ROOT/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$ROOT/node_modules/fabric/dist/index.min.js" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "== npm ci"
    (cd "$ROOT" && npm ci --omit=optional --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
}

# require_publisher_key DIR: the signed build is the one users get, and every client that ships
# verifies its manifests; so a build dir without the publisher's key (in its CMake cache, or not
# configured yet) is refused before anything is built or run.
require_publisher_key() {
  local dir=$1 key=
  if [ -f "$dir/CMakeCache.txt" ]; then
    key=$(sed -n 's/^QUELMARI_UPDATE_PUBLIC_KEY:[A-Z]*=//p' "$dir/CMakeCache.txt")
  fi
  if [ -z "$key" ]; then
    {
      echo "$(basename "$0"): refusing to sign a build without a publisher key: $dir has no QUELMARI_UPDATE_PUBLIC_KEY."
      echo "Configure it with -DQUELMARI_UPDATE_PUBLIC_KEY=<the key 'quelmari-release keygen' printed> first (README, \"Publishing a release\")."
    } >&2
    exit 1
  fi
}

# configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  fi
  cmake --build "$dir" -j "$JOBS"
}

XVFB_PID=
# Starts a virtual display when there is none; exports DISPLAY.
ensure_display() {
  # macOS draws on its own window server.
  $IS_MACOS && return
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return
  fi
  local fd_file
  fd_file=$(mktemp)
  # A session of its own: the X server ends on SIGINT, and Ctrl+C in the terminal must reach the
  # programs on the display, which then close in their own time, and not the display under them.
  setsid Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$fd_file" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$fd_file" ] && break
    sleep 0.1
  done
  DISPLAY=":$(head -n1 "$fd_file")"
  export DISPLAY
  rm -f "$fd_file"
  trap 'stop_display' EXIT
  echo "== virtual display $DISPLAY"
}

stop_display() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
