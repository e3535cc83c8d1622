#!/usr/bin/env bash
# The update downtime rows, on a virtual display of their own: the relaunched application must
# find the display the road started on, whatever the other benchmarks did to theirs.
source "$(dirname "$0")/../../script/lib/common.sh"
build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
cmake --build "$build" --target bench_update_downtime -j "$JOBS" >/dev/null
"$ROOT/script/lib/with-display" "$build/bench/e2e/bench_update_downtime" "$@"
