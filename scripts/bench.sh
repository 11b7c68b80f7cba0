#!/bin/sh
# Builds the player for release and measures it on this machine: CPU while
# playing, paused and at the power-on prompt, key latency, terminal bytes per
# second, peak memory and the wall time of an hour of headless play; then with
# a sound device per state beside cmus and mpv, and the lag of the Q record
# behind the sound.
# Each figure is printed with its target; the exit status is 1 when one misses.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
dir=build/release
log="$dir/bench-build.log"
mkdir -p "$dir"
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZEMO_BENCH=ON -DZEMO_TESTS=OFF &&
       cmake --build "$dir" -j"$(nproc)" --target zemotra zemo_player_bench zemo_bench; } >"$log" 2>&1; then
    tail -30 "$log"
    echo "the release build failed; its log is $log" >&2
    exit 2
fi
status=0
"$dir/bench/player/zemo_player_bench" --binary "$dir/src/zemotra" "$@" || status=$?
# The lag of the Q record behind the sound heard at a sound server's null sink.
"$dir/bench/zemo_bench" --benchmark_filter=soundLag 2>/dev/null | grep soundLag || true
exit $status
