// CPU while the emulated drive plays an image, and the lag between the Q
// record and the samples leaving the sink.
//   cmake -S . -B build/bench -DZEMO_BENCH=ON && cmake --build build/bench && build/bench/bench/zemo_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "emulator/bus_drive.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "emulator/sinks/audio_feed.h"
#include "emulator/sinks/sinks.h"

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
        o.audioOut = out.file("out.wav");
        o.headless = true;
        Machine machine(o, clock, nullptr);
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

class RealClock final : public MachineClock {
public:
    std::int64_t nowMicros() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    double timeOfDaySeconds() override { return 43200.0 + static_cast<double>(nowMicros()) / 1e6; }
    void sleepUntil(std::int64_t micros) override { std::this_thread::sleep_until(start_ + std::chrono::microseconds(micros)); }
    void spend(std::int64_t) override {}

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The sound system in real time: how far the heard frame the Q record gives
// trails the frame the drive is at (the sink's own delay, the read-ahead
// excluded), and the sink's reported delay; CPU of the feeding thread is in
// the process's CPU time.
void soundSystemLag(benchmark::State& state)
{
    std::unique_ptr<PulseSink> probe;
    try {
        probe = std::make_unique<PulseSink>();
    } catch (const SoundUnavailable& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto owned = std::move(probe);
    PulseSink& sink = *owned;
    AudioFeed feed(std::move(owned));
    std::array<BusDrive, 1> drives;
    drives[0].startWith(openDisc(flacImage()), true);
    RealClock clock;
    auto send = [&](std::vector<std::uint8_t> bytes) {
        bytes.insert(bytes.begin(), 0xFF);
        for (std::uint8_t b : bytes) {
            drives[0].setRequest(Request::sendStrobe, clock.nowMicros(), b);
            drives[0].setRequest(Request::idle, clock.nowMicros(), 0xFF);
        }
    };
    send({0xE0, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00});
    double lagFrames = 0, delayPairs = 0;
    int samples = 0;
    for (auto _ : state) {
        const std::int64_t due = feed.pump(drives, clock.nowMicros());
        const std::int64_t now = clock.nowMicros();
        const auto q = drives[0].subQ(now);
        if (now > 1'500'000 && (q[0] & 0x0F) == 1) {
            const std::vector<std::uint8_t> record(q.begin(), q.end());
            lagFrames += drives[0].position(now) - test::qAbsolute(record);
            delayPairs += static_cast<double>(sink.delayPairs());
            ++samples;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::microseconds(std::clamp<std::int64_t>(due - now, 500, 5000)));
    }
    if (samples > 0) {
        state.counters["q_lag_ms"] = lagFrames / samples * 1000.0 / 75.0;
        state.counters["sink_delay_ms"] = delayPairs / samples * 1000.0 / 44100.0;
    }
}
BENCHMARK(soundSystemLag)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zemo
