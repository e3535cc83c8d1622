#!/usr/bin/env bash
# Delta updates: a bundle with 300 MiB of unchanged framework files whose executable and a
# resource changed (--quick: 30 MiB, one run after the warm-up). Prints markdown rows for
# script/bench (bench/lib.sh). A row that cannot be measured (the build, a run, a missing line)
# says so, and the exit status is non-zero. QUELMARI_BENCH_FORCE_FAIL=delta-build fails the
# building rows, delta-road the rows of the update service's two roads.
source "$(dirname "$0")/../../script/lib/common.sh"
source "$ROOT/bench/lib.sh"

mb=300
args=(--runs 5)
for arg in "$@"; do
  case $arg in
    --quick) mb=30; args=(--runs 1) ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done
args+=(--frameworks-mb "$mb")
release="$mb MiB of frameworks unchanged, executable and a resource changed"

# KEY|name|target|verdict condition on v (the measured figure) and l (its limit), empty: measured
ROWS=(
  "bytes|delta: size of the delta against the full image ($release)|≤ 5 %|v <= 5"
  "build|delta: build the new bundle from the installed one, per GiB|≤ 2×|v <= 2"
  "memory|delta: peak memory building it|≤ 32 MiB + 2 × patched file|v <= l"
  "make|delta: make it (publisher, once per release)|—|"
  "ready|delta: request to ready-to-install through the update service, delta against the full package, same run ($release) (s)|—|"
  "fetched|delta: bytes the client fetched on the delta road (server's log) against the delta's size|≤ 1|v <= l"
)

# all_failed WHY: every row says it could not be measured.
all_failed() {
  local entry key name target condition
  for entry in "${ROWS[@]}"; do
    IFS='|' read -r key name target condition <<<"$entry"
    failed_row "$name" "$target" "$1"
  done
  exit 1
}

build=${QUELMARI_BENCH_BUILD:-$BUILD_DIR}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || all_failed "the build would not configure"
fi
cmake --build "$build" --target bench_delta -j "$JOBS" >/dev/null || all_failed "bench_delta did not build"
# The product's executable stands for the one that changed, when the build has it.
app="$build/Quelmari Design.app/Contents"
name=$(grep -A1 '<key>CFBundleExecutable</key>' "$app/Info.plist" 2>/dev/null | sed -n 's:.*<string>\(.*\)</string>.*:\1:p' || true)
if [ -n "$name" ] && [ -f "$app/MacOS/$name" ]; then args+=(--executable "$app/MacOS/$name"); fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
# On the build's disk, not in a memory-backed /tmp: the bundles take twice their size. The update
# service's windows need a display; without one they are drawn off screen.
"$build/bench/delta/bench_delta" --work "$build/bench-delta-work" "${args[@]}" >"$out" 2>"$err" || status=$?
cat "$err" >&2
last_error=$(grep -v '^\s*$' "$err" | tail -n 1 || true)

for entry in "${ROWS[@]}"; do
  IFS='|' read -r key name target condition <<<"$entry"
  line=$(grep -m 1 -P "^(result|fail)\t$key\t" "$out" || true)
  if [ -z "$line" ]; then
    failed_row "$name" "$target" "no figure: bench_delta ended with exit status $status${last_error:+ ($last_error)}"
    continue
  fi
  IFS=$'\t' read -r kind _ ours peer ratio value limit <<<"$line"
  if [ "$kind" = fail ]; then
    failed_row "$name" "$target" "$ours"
  elif [ -z "$condition" ]; then
    row "$name" "$ours" "$peer" "$ratio" "$target" measured
  else
    condition=${condition/v/$value}
    row "$name" "$ours" "$peer" "$ratio" "$target" "$(judge "${condition/l/$limit}")"
  fi
done
# A run that ended in an error fails even when every row has a figure.
[ "$status" -eq 0 ] || BENCH_FAILED=1
bench_status
