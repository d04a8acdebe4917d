#!/usr/bin/env bash
# Runs the test suite (or some of its tiers) several times in a row on a busy machine, to show that it
# passes every time: a CPU load (stress-ng) runs beside it, and both may be pinned to a few
# processors. Prints each run's time and its failures; exits 1 when any run failed.
#
#   tools/stress-test.sh [-n RUNS] [--cpus LIST|all] [--load WORKERS] [TIER…]
#
# Defaults: 3 runs on processors 0,1 with a load of 2 (one busy worker per processor), every tier.
# `--cpus all --load "$(nproc)"` loads the whole machine instead. Tiers as tools/test.sh takes them.
# Each run's whole output is kept in a log file whose name is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
cpus=0,1
load=2
tiers=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    *) tiers+=("$1"); shift ;;
  esac
done

tools/install-deps.sh
tools/build.sh

pin=()
stress_pin=()
if [ "$cpus" != all ]; then
  pin=(taskset -c "$cpus")
  stress_pin=(--taskset "$cpus")
fi
logs=$(mktemp -d /tmp/sv-stress-XXXXXX)
echo "stress: $runs runs on processors $cpus with a CPU load of $load; logs in $logs"

failed_runs=0
for i in $(seq 1 "$runs"); do
  stress-ng --cpu "$load" "${stress_pin[@]}" --quiet &
  stress=$!
  log="$logs/run-$i.log"
  started=$SECONDS
  if "${pin[@]}" tools/test.sh --no-build "${tiers[@]}" >"$log" 2>&1; then result=passed; else result=FAILED; failed_runs=$((failed_runs + 1)); fi
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
  elapsed=$((SECONDS - started))
  printf 'run %d: %s in %d min %02d s\n' "$i" "$result" $((elapsed / 60)) $((elapsed % 60))
  # The failed steps, files and tests of this run.
  grep -E '^(FAILED:|FAIL |not ok |[0-9]+% tests passed|.*tests passed, [0-9]+ files failed)' "$log" | sed 's/^/    /' || true
done
echo "stress: $failed_runs of $runs runs failed"
[ "$failed_runs" -eq 0 ]
