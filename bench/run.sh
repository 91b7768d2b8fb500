#!/usr/bin/env bash
# Times orvantis against its floors:
#  1. a single 1 GiB line on standard input, against cat reading the same
#     input to /dev/null (goal: at most 1.2 times cat's time), with the peak
#     memory of both (it must not grow with the line);
#  2. one three-answer run, against a minimal C program that makes the same
#     system calls, in instructions counted by callgrind, which gives the
#     same count every time (goal: at most 1.08 times the minimal program's);
#  3. the same run of the static Linux program (goal: at most 5,000
#     instructions, start-up included).
# Usage: bench/run.sh [path/to/orvantis [path/to/static/orvantis]]
# (builds build/orvantis and build-linux-static/orvantis if none is given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
static_program=${2:-}
if [ -z "$program" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" --target orvantis >/dev/null
  program=$root/build/orvantis
fi
if [ -z "$static_program" ]; then
  (cd "$root" && cmake --preset linux-static -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build-linux-static --target orvantis >/dev/null)
  static_program=$root/build-linux-static/orvantis
fi
program=$(realpath "$program")
static_program=$(realpath "$static_program")
[ -x /usr/bin/time ] || { echo "bench: needs GNU time (apt-get install time)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "bench: needs valgrind (apt-get install valgrind)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best of five: the least disturbed run of each. The time is taken to the
# microsecond around GNU time, which gives the peak memory.
best_of_five() {  # prints "seconds peak-KiB" of the fastest run
  local best="" start end peak line
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    peak=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
    end=$(date +%s%N)
    line="$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $peak"
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

echo "1 GiB line: making the input..."
head -c 1073741824 /dev/zero | tr '\0' 'x' > line.txt
printf '\ny\nz\n' >> line.txt
# Both read standard input, started the same way.
cat_result=$(best_of_five sh -c 'exec "$0" < line.txt' cat)
orvantis_result=$(best_of_five sh -c 'exec "$0" < line.txt' "$program")
rm -f line.txt
awk -v c="$cat_result" -v o="$orvantis_result" 'BEGIN {
  split(c, cs, " "); split(o, os, " ");
  printf "  cat      %6.3f s  peak %6d KiB\n", cs[1], cs[2];
  printf "  orvantis %6.3f s  peak %6d KiB\n", os[1], os[2];
  printf "  ratio    %6.2f (goal: at most 1.20)\n", (cs[1] > 0 ? os[1] / cs[1] : 0) }'

echo "a three-answer run:"
cc -O2 -o minimal "$root/bench/minimal_dialogue.c"
printf 'alpha\nbeta\ngamma\n' > answers.txt
instructions() {  # instructions that one run executes, start-up included
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" < answers.txt 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}
minimal_count=$(instructions ./minimal)
orvantis_count=$(instructions "$program")
awk -v m="$minimal_count" -v o="$orvantis_count" 'BEGIN {
  printf "  minimal C %8d instructions\n", m;
  printf "  orvantis  %8d instructions\n", o;
  printf "  ratio     %8.3f (goal: at most 1.08)\n", (m > 0 ? o / m : 0) }'
static_count=$(instructions "$static_program")
awk -v s="$static_count" 'BEGIN {
  printf "  static    %8d instructions (goal: at most 5000)\n", s }'
