#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "emulator/sinks/sinks.h"

namespace zemo {
namespace {

using test::TempDir;

TEST(EmulatedSinks, AWavFileHoldsExactlyTheSamplesGivenUnderAHeaderThatAgrees)
{
    TempDir dir;
    const auto source = test::noise(7, 21);
    for (const std::size_t pieces : {1u, 3u, 7u}) {
        {
            WavSink sink(dir.file("out.wav"));
            const std::size_t step = source.size() / pieces;
            for (std::size_t i = 0; i < source.size(); i += step)
                sink.play(std::span<const std::int16_t>(source).subspan(i, std::min(step, source.size() - i)));
        }
        EXPECT_EQ(test::readWav(dir.file("out.wav")), source) << pieces << " pieces";
    }
}

// The real clock, for a machine that feeds the sound system in real time.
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

// The player's side of the handshake on the real clock (waits of 4 s at most).
class RealHost {
public:
    RealHost(Machine& m, MachineClock& clock) : m_(m), clock_(clock) {}
    std::vector<std::uint8_t> command(const std::vector<std::uint8_t>& bytes, int responseLength = 0)
    {
        std::vector<std::uint8_t> answer;
        out(2, control(0));
        send(0xFF);
        for (std::uint8_t b : bytes)
            send(b);
        if (responseLength > 0) {
            out(3, 0x92);
            for (int i = 0; i < responseLength; ++i) {
                out(2, control(3));
                waitFor(true);
                answer.push_back(m_.inByte(0x300));
                out(2, control(2));
                waitFor(false);
            }
            out(3, 0x82);
        }
        out(2, control(0));
        send(0xFF);
        return answer;
    }
    std::vector<std::uint8_t> subQ() { return command({0x50}, 10); }
    std::uint8_t discStatus() { return command({0x60}, 1).at(0); }

private:
    static std::uint8_t control(int request) { return static_cast<std::uint8_t>(0x20 | 0x80 | request); }
    void out(int offset, std::uint8_t v) { m_.outByte(static_cast<std::uint16_t>(0x300 + offset), v); }
    void waitFor(bool acknowledge)
    {
        const std::int64_t start = clock_.nowMicros();
        while (clock_.nowMicros() - start <= 4'000'000) {
            const int bits = m_.inByte(0x301) & 3;
            if (acknowledge ? bits == 2 : bits < 2)
                return;
        }
    }
    void send(std::uint8_t b)
    {
        out(0, b);
        out(2, control(1));
        waitFor(true);
        out(2, control(0));
        waitFor(false);
    }
    Machine& m_;
    MachineClock& clock_;
};

// Records the sound server's default source: in CI, the monitor of its null sink.
class Recorder {
public:
    Recorder()
    {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, 44100, 2};
        int error = 0;
        s_ = pa_simple_new(nullptr, "zemotra test", PA_STREAM_RECORD, nullptr, "what was played", &sampleFormat, nullptr,
                           nullptr, &error);
        if (s_)
            thread_ = std::thread([this] {
                std::array<std::int16_t, 2 * 1024> chunk{};
                while (!stop_) {
                    int e = 0;
                    if (pa_simple_read(s_, chunk.data(), sizeof chunk, &e) < 0)
                        break;
                    samples.insert(samples.end(), chunk.begin(), chunk.end());
                    received = samples.size();
                }
            });
    }
    ~Recorder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (s_)
            pa_simple_free(s_);
    }
    bool connected() const { return s_ != nullptr; }
    std::vector<std::int16_t> samples;  // read after the recorder is stopped
    std::atomic<std::size_t> received{0};

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    pa_simple* s_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Silence played all along, so the null sink runs (and its monitor records)
// from before the play starts; adding zeros leaves every sample as it was.
class KeepRunning {
public:
    KeepRunning()
    {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, 44100, 2};
        int error = 0;
        s_ = pa_simple_new(nullptr, "zemotra test", PA_STREAM_PLAYBACK, nullptr, "silence", &sampleFormat, nullptr, nullptr,
                           &error);
        if (s_)
            thread_ = std::thread([this] {
                const std::array<std::int16_t, 2 * 441> quiet{};
                while (!stop_) {
                    int e = 0;
                    if (pa_simple_write(s_, quiet.data(), sizeof quiet, &e) < 0)
                        break;
                }
            });
    }
    ~KeepRunning()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (s_)
            pa_simple_free(s_);
    }
    KeepRunning(const KeepRunning&) = delete;
    KeepRunning& operator=(const KeepRunning&) = delete;

private:
    pa_simple* s_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One play through the sound system, recorded back from the null sink's
// monitor: "" when every sample of the play came back in order, else what went wrong.
std::string playAndRecord()
{
    Recorder recorder;
    // The recording is under way (silence coming in) before the play starts.
    for (int i = 0; i < 300 && recorder.received == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (recorder.received == 0)
        return "the recorder hears nothing from the null sink";
    TempDir dir;
    const auto source = test::noise(150, 31);
    test::writeSound(dir.file("one.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, source);
    dir.write("one.cue", "FILE \"one.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    RealClock clock;
    {
        MachineOptions o;
        o.discs = {dir.file("one.cue")};
        o.headless = false;  // a terminal's machine: it opens the sound system
        Machine machine(o, clock, nullptr);
        RealHost host(machine, clock);
        const std::int64_t start = clock.nowMicros();
        host.command({0xE0, 0x00, 0x02, 0x20, 0x00, 0x03, 0x45});  // sectors 20 to 120
        // While it plays, the record never runs ahead of the drive's own position.
        int lastHeard = 0;
        while (clock.nowMicros() < start + 2'600'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto q = host.subQ();
            if (q[0] % 16 == 1 && host.discStatus() == 4) {
                const int heard = test::qAbsolute(q);
                EXPECT_GE(heard, lastHeard) << "the heard sector only goes forward";
                lastHeard = heard;
            }
        }
        EXPECT_GT(lastHeard, 150 + 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    recorder.stop();
    const auto want = test::slice(source, 20, 100);
    const auto& got = recorder.samples;
    const auto at = std::search(got.begin(), got.end(), want.begin(), want.begin() + 64);
    if (at == got.end())
        return "the first samples of the play did not reach the sink";
    if (static_cast<std::size_t>(got.end() - at) < want.size() || !std::equal(want.begin(), want.end(), at))
        return "the samples did not all come back in order";
    return "";
}

TEST(EmulatedSinks, TheSoundSystemPlaysTheSectorsOfThePlayAndTheQRecordFollowsWhatIsHeard)
{
    KeepRunning running;
    if (!Recorder().connected()) {
        if (std::getenv("ZEMO_SOUND_TEST"))
            FAIL() << "no sound server to record from";
        GTEST_SKIP() << "no sound server";
    }
    // A real-time sound path on a busy machine (the sanitizer run loads every
    // core) can lose its recording once; the play must come back whole in one
    // of three tries.
    std::string failed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        failed = playAndRecord();
        if (failed.empty())
            break;
    }
    EXPECT_EQ(failed, "");
}

}  // namespace
}  // namespace zemo

