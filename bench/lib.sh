# Shared by the bench/*/run.sh scripts: the rows they print for script/bench. Sourced, not run.
# shellcheck shell=bash
#
# A row is "| name | ours | peer | ratio | target | verdict |". Its verdict is one of
#   met        the target is reached
#   missed     measured, the target is not reached (it does not fail the run)
#   measured   measured, the row has no target
#   failed: …  it could not be measured; script/bench then exits non-zero
# QUELMARI_BENCH_FORCE_FAIL names one measurement (script/bench --force-fail) that is then taken
# as failed, so that the failing path can be seen.

BENCH_FORCED=${QUELMARI_BENCH_FORCE_FAIL:-}
BENCH_FAILED=0

# forced KEY: true when the measurement KEY is to fail.
forced() { [ "$BENCH_FORCED" = "$1" ]; }

# row NAME OURS PEER RATIO TARGET VERDICT
row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5" "$6"; }

# failed_row NAME TARGET WHY: a row that could not be measured.
failed_row() {
  BENCH_FAILED=1
  row "$1" — — — "$2" "failed: $3"
}

# judge CONDITION: met when the awk condition holds, missed when not.
judge() { awk "BEGIN { exit !($1) }" && echo met || echo missed; }

# The exit status of an area: non-zero when one of its rows failed.
bench_status() { return "$BENCH_FAILED"; }
