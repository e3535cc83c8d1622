#!/usr/bin/env bash
# The update downtime row: needs a display (script/bench starts one).
source "$(dirname "$0")/../../script/lib/common.sh"
build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
cmake --build "$build" --target bench_update_downtime -j "$JOBS" >/dev/null
"$build/bench/e2e/bench_update_downtime" "$@"
