#!/usr/bin/env bash
# Fuzzes one target under AddressSanitizer and UndefinedBehaviorSanitizer:
#
#   scripts/fuzz.sh TARGET SECONDS [JOBS]   fuzz for that long (JOBS processes)
#   scripts/fuzz.sh keep TARGET             fold what the runs found into the kept corpus
#   scripts/fuzz.sh seeds                   write the player seeds again from real runs
#
# TARGET: player, zemo, script, track_list, image or answer. New inputs gather in
# build/fuzz/work/TARGET beside the kept corpus fuzz/corpus/TARGET; a finding is
# written to build/fuzz/findings/ and the run fails. Mend it, then keep the input
# in fuzz/regressions/TARGET, which the test run replays.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
targets="player zemo script track_list image answer"

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build_fuzzers() {
  command -v clang++ >/dev/null || { echo "the fuzzers need clang++ (Debian: clang, libclang-rt-dev)" >&2; exit 2; }
  CXX=clang++ cmake -S "$top" -B "$build" -DZEMO_FUZZ=ON -DZEMO_TESTS=OFF -DZEMO_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
}

# The longest input worth trying: a start-up conversation, a whole sheet with its sectors,
# an answer of a few releases.
max_len() {
  case $1 in
    player) echo 8192 ;;
    image) echo 32768 ;;
    answer) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

check_target() {
  case " $targets " in
    *" $1 "*) ;;
    *) echo "unknown target \"$1\" (one of: $targets)" >&2; exit 2 ;;
  esac
}

# A small quarantine keeps each process small: the image target forks a
# reader per TOC or Nero image, and a fork costs by the pages it copies.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:quarantine_size_mb=16:malloc_context_size=8
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

case ${1:-} in
  seeds)
    build_fuzzers
    "$build/fuzz/zemo_fuzz_seeds" "$top/fuzz/corpus/player"
    ;;
  keep)
    [ $# -eq 2 ] || usage
    check_target "$2"
    build_fuzzers
    t=$2
    kept="$top/fuzz/corpus/$t"
    fresh="$build/kept-$t"
    # The kept inputs stay (the seeds by their names); new ones join only for what they add.
    rm -rf "$fresh" && mkdir -p "$build/work/$t" && cp -r "$kept" "$fresh"
    "$build/fuzz/${t}_fuzzer" -merge=1 -max_len="$(max_len "$t")" "$fresh" "$build/work/$t" \
      2>"$build/keep-$t.log"
    rm -rf "$kept" && mv "$fresh" "$kept"
    echo "fuzz/corpus/$t: $(ls "$kept" | wc -l) inputs"
    ;;
  *)
    [ $# -ge 2 ] && [ $# -le 3 ] || usage
    check_target "$1"
    t=$1 seconds=$2 jobs=${3:-1}
    build_fuzzers
    mkdir -p "$build/work/$t" "$build/findings" "$top/fuzz/regressions/$t"
    args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2560
          -print_final_stats=1 -artifact_prefix="$build/findings/$t-")
    # The image target's sheets are written where they cost no disk.
    [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
    if [ "$jobs" -gt 1 ]; then
      # One process a job, each fuzzing on its own and sharing what it finds
      # through the work folder; their logs are build/fuzz/logs/TARGET/fuzz-N.log.
      rm -rf "$build/logs/$t" && mkdir -p "$build/logs/$t" && cd "$build/logs/$t"
      args+=(-jobs="$jobs" -workers="$jobs")
    fi
    status=0
    "$build/fuzz/${t}_fuzzer" "${args[@]}" "$build/work/$t" "$top/fuzz/corpus/$t" "$top/fuzz/regressions/$t" ||
      status=$?
    if [ "$jobs" -gt 1 ]; then
      total=$(cat "$build/logs/$t"/fuzz-*.log 2>/dev/null |
              sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
      echo "$t: $total executions in all $jobs jobs"
    fi
    exit "$status"
    ;;
esac
