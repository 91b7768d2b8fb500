#!/usr/bin/env bash
# Times orvantis against its floors:
#  1. a single 1 GiB line on standard input, against cat reading the same
#     file to /dev/null (goal: at most 1.5 times cat's time), with the peak
#     memory of both (it must not grow with the line);
#  2. many three-answer runs, against a minimal C program that makes the
#     same system calls.
# Usage: bench/run.sh [path/to/orvantis]   (builds build/orvantis if none is given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
if [ -z "$program" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" --target orvantis >/dev/null
  program=$root/build/orvantis
fi
program=$(realpath "$program")
[ -x /usr/bin/time ] || { echo "bench: needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best of five: the least disturbed run of each.
best_of_five() {  # prints "seconds peak-KiB" of the fastest run
  local best="" line
  for _ in 1 2 3 4 5; do
    line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

echo "1 GiB line: making the input..."
head -c 1073741824 /dev/zero | tr '\0' 'x' > line.txt
printf '\ny\nz\n' >> line.txt
cat_result=$(best_of_five cat line.txt)
orvantis_result=$(best_of_five sh -c 'exec "$0" < line.txt' "$program")
rm -f line.txt
awk -v c="$cat_result" -v o="$orvantis_result" 'BEGIN {
  split(c, cs, " "); split(o, os, " ");
  printf "  cat      %6.2f s  peak %6d KiB\n", cs[1], cs[2];
  printf "  orvantis %6.2f s  peak %6d KiB\n", os[1], os[2];
  printf "  ratio    %6.2f (goal: at most 1.50)\n", (cs[1] > 0 ? os[1] / cs[1] : 0) }'

echo "three-answer runs:"
cc -O2 -o minimal "$root/bench/minimal_dialogue.c"
runs=2000
printf 'alpha\nbeta\ngamma\n' > answers.txt
per_run_us() {  # average wall time of one run, in microseconds
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$1" < answers.txt > /dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}
minimal_us=$(per_run_us ./minimal)
orvantis_us=$(per_run_us "$program")
awk -v m="$minimal_us" -v o="$orvantis_us" -v n="$runs" 'BEGIN {
  printf "  minimal C %6d us a run (%d runs)\n", m, n;
  printf "  orvantis  %6d us a run\n", o;
  printf "  ratio     %6.2f\n", (m > 0 ? o / m : 0) }'
