#!/usr/bin/env bash
# Times installer discovery against find(1) on a Downloads folder of 100,000 entries of which
# 100 are the product's images (--quick: 10,000 entries). Prints markdown rows for script/bench
# (bench/lib.sh); when the discovery cannot be measured, both rows say so and the exit status is
# non-zero. QUELMARI_BENCH_FORCE_FAIL=discovery fails it.
source "$(dirname "$0")/../../script/lib/common.sh"
source "$ROOT/bench/lib.sh"

entries=100000
args=(--matches 100 --runs 9)
for arg in "$@"; do
  case $arg in
    --quick) entries=10000; args=(--matches 100 --runs 5) ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

failed() {
  local where
  for where in "in process" "whole process with start-up"; do
    failed_row "installer discovery, $entries entries, 100 matches, $where" "<= 1.5 x peer time" "$1"
  done
  exit 1
}

build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_cleanup_discovery -j "$JOBS" >/dev/null || failed "it did not build"
out=$("$build/bench/cleanup/bench_cleanup_discovery" --entries "$entries" "${args[@]}") || failed "a run failed"
forced discovery && failed "forced to fail"
printf '%s\n' "$out"
[ "$(grep -c '^| ' <<<"$out")" -eq 2 ] || failed "it printed $(grep -c '^| ' <<<"$out") of its 2 rows"
