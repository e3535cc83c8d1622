#!/usr/bin/env bash
# Delta updates: a bundle with 300 MB of unchanged framework files whose executable and a
# resource changed (--quick: 30 MB, one run). Prints markdown rows for script/bench.
source "$(dirname "$0")/../../script/lib/common.sh"

args=(--frameworks-mb 300 --runs 5)
for arg in "$@"; do
  case $arg in
    --quick) args=(--frameworks-mb 30 --runs 1) ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_delta -j "$JOBS" >/dev/null
# The product's executable stands for the one that changed, when the build has it.
executable="$build/Quelmari Design.app/Contents/MacOS/Quelmari Design"
[ -f "$executable" ] && args+=(--executable "$executable")
# On the build's disk, not in a memory-backed /tmp: the bundles take twice their size.
"$build/bench/delta/bench_delta" --work "$build/bench-delta-work" "${args[@]}"
