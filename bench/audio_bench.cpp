// CPU while the emulated drive plays an image into a file, and the lag between
// the Q record and the sound heard at a sound server's sink.
//   cmake -S . -B build/bench -DZEMO_BENCH=ON && cmake --build build/bench && build/bench/bench/zemo_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "emulator/bus_drive.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "emulator/audio_feed.h"
#include "app/sound.h"
#include "emulator/sound_rig.h"

namespace zemo {
namespace {

// A one-track FLAC image of a minute of noise, made once.
const std::string& flacImage()
{
    static test::TempDir dir;
    static const std::string sheet = [] {
        test::writeSound(dir.file("minute.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, test::noise(75 * 60, 5));
        dir.write("minute.cue", "FILE \"minute.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
        return dir.file("minute.cue");
    }();
    return sheet;
}

// Headless play into a WAV file, the host polling the Q record as the main
// loop does: CPU per second of sound.
void playImageHeadless(benchmark::State& state)
{
    test::TempDir out;
    double audioSeconds = 0;
    flacImage();
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        test::StepClock clock;
        MachineOptions o;
        o.discs = {flacImage()};
        Machine machine(o, clock, nullptr);
        machine.hearThrough({openAudioFile(out.file("out.wav")), nullptr});
        test::Host host(machine, clock);
        host.command({0xE0, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00});
        while (clock.now < 50'000'000)
            benchmark::DoNotOptimize(host.subQ());
        audioSeconds += 49.5;
    }
    state.counters["cpu_ms_per_sound_second"] =
        1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / audioSeconds;
}
BENCHMARK(playImageHeadless)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sound device as the clock, measured: the counting rip played through a
// sound server of the benchmark's own, its null sink recorded with the time of
// every sample, against the times the Q record first named each sector (read
// as the player's main loop reads it). Positive: the record trails the sound.
void soundLag(benchmark::State& state)
{
    test::PrivateServer server;
    if (!server.up()) {
        state.SkipWithError(server.why.c_str());
        return;
    }
    test::TempDir dir;
    const std::string rip = test::writeRip(dir, 75 * 25);
    std::vector<std::int64_t> lags;
    for (auto _ : state) {
        test::RealClock clock;
        test::TimedRecorder recorder(clock);
        test::SoundMachine sound(rip, clock);
        test::RealHost host(*sound, clock);
        test::Reader reader{host, clock, {}, -1, 0};
        const std::int64_t start = clock.nowMicros();
        host.command(test::playMsf(150, 150 + 75 * 25));
        reader.readFor(20.0);
        recorder.stop();
        const test::Heard heard(recorder);
        lags = test::lags(heard, reader, start);
    }
    state.counters["q_lag_median_ms"] = test::percentileOf(lags, 0.5) / 1000;
    state.counters["q_lag_p95_ms"] = test::percentileOf(lags, 0.95) / 1000;
    state.counters["q_lag_worst_ms"] = static_cast<double>(test::worst(lags)) / 1000;
    state.counters["sectors"] = static_cast<double>(lags.size());
}
BENCHMARK(soundLag)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zemo
