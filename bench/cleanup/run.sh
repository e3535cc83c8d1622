#!/usr/bin/env bash
# Times installer discovery against find(1) on a Downloads folder of 100,000 entries of which
# 100 are the product's images (--quick: 10,000 entries). Prints markdown rows for script/bench.
source "$(dirname "$0")/../../script/lib/common.sh"

args=(--entries 100000 --matches 100 --runs 9)
for arg in "$@"; do
  case $arg in
    --quick) args=(--entries 10000 --matches 100 --runs 5) ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_cleanup_discovery -j "$JOBS" >/dev/null
"$build/bench/cleanup/bench_cleanup_discovery" "${args[@]}"
