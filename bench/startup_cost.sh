#!/usr/bin/env bash
# What starting the program costs beside the bare build (the machine and the demonstration
# with no third-party library): `--display none --frames 1` of each, in turn, RUNS times
# (default 30), each run's wall time and its peak memory (maximum resident set, from GNU
# time). Prints each program's median wall time and memory and the median of the ratios of
# the runs taken in turn (a pair's ratio holds when the machine's speed drifts).
# Usage: bench/startup_cost.sh [PROGRAM [BARE_PROGRAM]]
#   default: build/ci/bin/ziduriz and build/bare/bin/ziduriz (cmake --preset ci, --preset bare)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/ci/bin/ziduriz}
bare=${2:-build/bare/bin/ziduriz}
runs=${RUNS:-30}
for p in "$program" "$bare"; do
  [ -x "$p" ] || { echo "bench/startup_cost.sh: no program at $p (build it first)" >&2; exit 66; }
done
[ -x /usr/bin/time ] || { echo "bench/startup_cost.sh: needs GNU time (the package time)" >&2; exit 69; }
arguments=(--display none --frames 1)

# One run's wall time in microseconds, from the shell's clock around it.
wall_us() {
  local start=$EPOCHREALTIME
  "$1" "${arguments[@]}" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}
# One run's peak memory in KiB.
peak_kib() {
  /usr/bin/time -f %M "$1" "${arguments[@]}" 2>&1 >/dev/null | tail -n 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wall_us "$program" >/dev/null; wall_us "$bare" >/dev/null  # the files in the page cache
a_wall=() b_wall=() a_peak=() b_peak=() wall_ratio=() peak_ratio=()
for ((i = 0; i < runs; i++)); do
  a=$(wall_us "$program"); b=$(wall_us "$bare")
  a_wall+=("$a") b_wall+=("$b") wall_ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  a=$(peak_kib "$program"); b=$(peak_kib "$bare")
  a_peak+=("$a") b_peak+=("$b") peak_ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
done
printf '%-28s %12s %12s\n' "" "wall ms" "peak MiB"
for row in "$program:a" "$bare:b"; do
  name=${row%:*} side=${row##*:}
  declare -n walls=${side}_wall peaks=${side}_peak
  printf '%-28s %12.3f %12.2f\n' "$name" \
    "$(printf '%s\n' "${walls[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(printf '%s\n' "${peaks[@]}" | median | awk '{ print $1 / 1024 }')"
done
printf '%-28s %12.2f %12.2f\n' "ratio, median of $runs pairs" \
  "$(printf '%s\n' "${wall_ratio[@]}" | median)" "$(printf '%s\n' "${peak_ratio[@]}" | median)"
