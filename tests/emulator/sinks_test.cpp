#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "platform/sound/sinks.h"
#include "emulator/sound_rig.h"

namespace zemo {
namespace {

using test::TempDir;
using namespace test;

// A real-time sound path on a busy machine (the sanitizer run loads every core)
// can miss a beat: `run` (its figures, then "" when the run held, or what went
// wrong) must hold in one of three tries. Each failed try is said, and how many
// tries it took: on the output and as the test's property "tries".
template <class Run>
void holdsInOneOfThree(Run run)
{
    constexpr int most = 3;
    std::string failed, figures;
    int tries = 0;
    while (tries < most) {
        ++tries;
        failed = run(figures);
        if (failed.empty())
            break;
        std::printf("try %d of %d: %s\n", tries, most, failed.c_str());
    }
    ::testing::Test::RecordProperty("tries", tries);
    if (failed.empty())
        std::printf("held in try %d of %d\n", tries, most);
    EXPECT_EQ(failed, "") << "in none of " << most << " tries";
    if (!figures.empty())
        std::printf("%s\n", figures.c_str());
}

TEST(EmulatedSinks, AWavFileHoldsExactlyTheSamplesGivenUnderAHeaderThatAgrees)
{
    TempDir dir;
    const auto source = test::noise(7, 21);
    for (const std::size_t pieces : {1u, 3u, 7u}) {
        {
            std::string error;
            const auto sink = WavSink::open(dir.file("out.wav"), error);
            ASSERT_TRUE(sink) << error;
            const std::size_t step = source.size() / pieces;
            for (std::size_t i = 0; i < source.size(); i += step)
                sink->play(std::span<const std::int16_t>(source).subspan(i, std::min(step, source.size() - i)));
        }
        EXPECT_EQ(test::readWav(dir.file("out.wav")), source) << pieces << " pieces";
    }
}

// Records the sound server's default source: in CI, the monitor of its null sink.
class Recorder {
public:
    Recorder()
    {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, cdSampleRate, 2};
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

    // Joining ends the writes to samples, so the caller can read the vector without a lock
    // afterwards. Calling it a second time does nothing more.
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
        pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, cdSampleRate, 2};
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
        // A terminal's machine: it opens the sound system.
        SoundMachine sound(dir.file("one.cue"), clock, "");
        Machine& machine = *sound;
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
    holdsInOneOfThree([](std::string&) { return playAndRecord(); });
}

// One run of start, pause, release and skip; "" when it went as it should.
std::string startPauseSkip(const std::string& rip, const std::string& device, std::string& figures)
{
    RealClock clock;
    TimedRecorder recorder(clock);
    if (!recorder.recording())
        return "the recorder hears nothing from the null sink";
    // The WAV file beside the sound device.
    const std::string wav = rip + ".wav";
    SoundMachine sound(rip, clock, device, wav);
    if (!sound.notices.empty())
        return sound.notices.front();
    std::unique_ptr<Machine>& machine = sound.machine;
    RealHost host(*machine, clock);
    Reader reader{host, clock, {}, -1, 0};
    const std::int64_t start = clock.nowMicros();
    host.command(playMsf(150, 150 + 3000));
    reader.readFor(3.0);
    const std::int64_t pause = clock.nowMicros();
    host.command({0x18});
    reader.readFor(0.8);
    const std::int32_t held = reader.now();
    const std::int64_t release = clock.nowMicros();
    host.command(playMsf(held, 150 + 3000));
    reader.readFor(2.5);
    const std::int64_t skip = clock.nowMicros();
    host.command(playMsf(2000, 150 + 3000));
    reader.readFor(2.5);
    recorder.stop();
    machine.reset();

    const Heard heard(recorder);
    std::ostringstream bad;
    auto within = [&](const char* what, std::int64_t got, std::int64_t want, std::int64_t limit) {
        if (std::abs(got - want) > limit)
            bad << what << ": " << static_cast<double>(got) / 1000 << " ms, not " << static_cast<double>(want) / 1000
                << " ms; ";
    };
    if (heard.first.pair.frame != 150 || heard.first.pair.pair != 0)
        return "the play did not begin with its first sector";
    within("from the play command to the first sound", heard.first.at - start, 500'000, 15'000);
    // The pause: silent at once; the release goes on after the last pair heard.
    const auto resumed = std::find_if(heard.jumps.begin(), heard.jumps.end(),
                                      [&](const Heard::Jump& j) { return j.at > release; });
    if (resumed == heard.jumps.end() || resumed->before.frame < 0)
        return "no sound after the pause";
    within("from the pause to silence", resumed->beforeAt - pause, 0, 20'000);
    const test::RipPair& last = resumed->before;
    const int repeated = (last.frame - resumed->after.frame) * 588 + last.pair - resumed->after.pair + 1;
    // At most one sector again, and no more than half a sector (and the
    // moment the device falls silent) passed over.
    if (resumed->after.pair != 0 || repeated > 588 || repeated < -294 - 132)
        bad << "the release went on from frame " << resumed->after.frame << " pair " << resumed->after.pair
            << " after frame " << last.frame << " pair " << last.pair << " (" << repeated << " pairs again); ";
    within("from the release to the sound", resumed->at - release, 500'000, 15'000);
    // The skip: the old play silent at once, the new one after the busy time.
    const auto skipped = std::find_if(heard.jumps.begin(), heard.jumps.end(),
                                      [&](const Heard::Jump& j) { return j.at > skip; });
    if (skipped == heard.jumps.end() || skipped->after.frame != 2000 || skipped->after.pair != 0)
        return "the skip did not sound from its sector";
    within("from the skip to silence", skipped->beforeAt - skip, 0, 20'000);
    within("from the skip to the sound", skipped->at - skip, 500'000, 15'000);
    if (heard.last.pair.frame < 2000 + 100)
        return "the skipped-to play did not go on";
    if (heard.jumps.size() != 3)
        bad << heard.jumps.size() << " breaks in the sound, not 3 (start, release, skip); ";

    const auto all = lags(heard, reader, start);
    if (all.size() < 400)
        return "too few readings of the position to judge (" + std::to_string(all.size()) + ")";
    if (worst(all) > 15'000)
        bad << "the Q record named a sector " << static_cast<double>(worst(all)) / 1000 << " ms from its sound; ";
    // The file holds the play up to the pause, sector after sector, from its first.
    std::vector<std::int16_t> file;
    try {
        file = readWav(wav);
    } catch (const std::exception& e) {
        return e.what();
    }
    const auto first = std::find_if(file.begin(), file.end(), [](std::int16_t v) { return v != 0; });
    if (first - file.begin() != 0 || ripPairOf(first[0], first[1]).frame != 150)
        bad << "the WAV file does not begin with the play's first sector; ";
    const std::int64_t upToPause = (last.frame - 150) * 588;
    for (std::int64_t i = 0; i < upToPause && 2 * i + 1 < static_cast<std::int64_t>(file.size()); i += 97) {
        const RipPair p = ripPairOf(file[static_cast<std::size_t>(2 * i)], file[static_cast<std::size_t>(2 * i + 1)]);
        if (p.frame != 150 + i / 588 || p.pair != i % 588) {
            bad << "the WAV file has frame " << p.frame << " pair " << p.pair << " at pair " << i << "; ";
            break;
        }
    }
    figures = lagFigures(all) + "; " + std::to_string(repeated) + " pairs again after the pause, silent " +
              std::to_string((resumed->beforeAt - pause) / 100 / 10.0) + " ms after it";
    return bad.str();
}

bool soundTestsRequired() { return std::getenv("ZEMO_SOUND_TEST") != nullptr; }

}  // namespace

// A macro because FAIL and GTEST_SKIP return from the function they stand in, which has to be the
// test body itself. The do-while makes it one statement.
#define ZEMO_NEED_SERVER(server)                                                      \
    do {                                                                              \
        if (!(server).up()) {                                                         \
            if (soundTestsRequired())                                                 \
                FAIL() << (server).why;                                               \
            GTEST_SKIP() << (server).why;                                             \
        }                                                                             \
    } while (0)

namespace {

TEST(EmulatedSinks, TheQRecordNamesTheSectorHeardFromTheStartAfterAPauseAndAfterASkip)
{
    // The server comes first: starting it points PULSE_SERVER at its own socket, which the
    // recorder and the machine then connect to.
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 3100);
    holdsInOneOfThree([&](std::string& figures) { return startPauseSkip(rip, "pulse", figures); });
}

TEST(EmulatedSinks, WithoutASoundServerTheAlsaDeviceIsTheClock)
{
    // ALSA's own device for the sound server (the pulse plugin) stands for a
    // sound card here.
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 3100);
    // The same run with the same limits as for the sound server; only the device name differs.
    holdsInOneOfThree([&](std::string& figures) { return startPauseSkip(rip, "alsa:pulse", figures); });
}

TEST(EmulatedSinks, ALongPlayOnASoundCardOfItsOwnRateHasNoGapAndTheQRecordStaysWithTheSound)
{
    // The server's clock 2000 ppm fast: a minute of play drifts as far as ten
    // minutes on a card 200 ppm off the system clock.
    PrivateServer server(1.002);
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    constexpr int sectors = 75 * 64;
    const std::string rip = writeRip(dir, sectors);
    holdsInOneOfThree([&](std::string& figures) -> std::string {
        RealClock clock;
        TimedRecorder recorder(clock);
        if (!recorder.recording())
            return "the recorder hears nothing from the null sink";
        SoundMachine sound(rip, clock);
        Machine& machine = *sound;
        RealHost host(machine, clock);
        Reader reader{host, clock, {}, -1, 0};
        const std::int64_t start = clock.nowMicros();
        host.command(playMsf(150, 150 + sectors));
        reader.readFor(61.0);
        recorder.stop();
        const Heard heard(recorder);
        std::ostringstream bad;
        if (std::abs(heard.rate / static_cast<double>(cdSampleRate) - 1.002) > 0.0005)
            return "the sink ran at " + std::to_string(heard.rate) + " pairs a second, not 0.2 % fast";
        if (heard.first.pair.frame != 150 || heard.first.pair.pair != 0)
            return "the play did not begin with its first sector";
        if (heard.jumps.size() != 1)
            bad << heard.jumps.size() - 1 << " gaps in the sound, the first after frame " << heard.jumps[1].before.frame
                << "; ";
        if (heard.last.pair.frame < 150 + 75 * 60)
            bad << "the sound ended at frame " << heard.last.pair.frame << "; ";
        const auto all = lags(heard, reader, start);
        const auto end = lags(heard, reader, heard.last.at - 5'000'000);
        if (all.size() < 3000 || end.size() < 200)
            return "too few readings of the position to judge";
        if (worst(all) > 15'000)
            bad << "the Q record named a sector " << static_cast<double>(worst(all)) / 1000 << " ms from its sound; ";
        figures = lagFigures(all) + "; at the end, " + lagFigures(end) + "; sink rate " + std::to_string(heard.rate);
        return bad.str();
    });
}

// A play that sounds, then a server away for `seconds` (`leave` sends it away,
// `comeBack` lets it answer again): meanwhile the position goes on by the
// clock, and then the sound is back within a few seconds, whole, with the Q
// record on it.
std::string awayAndBack(PrivateServer& server, const std::string& rip, const std::function<void()>& leave,
                        double seconds, const std::function<bool()>& comeBack, std::string& figures,
                        const std::string& device = "")
{
    RealClock clock;
    // The machine as the program makes it (the sound server, else ALSA), or on `device`.
    SoundMachine sound(rip, clock, device);
    if (!sound.notices.empty())
        return sound.notices.front();
    Machine& machine = *sound;
    RealHost host(machine, clock);
    Reader reader{host, clock, {}, -1, 0};
    {
        TimedRecorder before(clock);
        host.command(playMsf(150, 150 + 75 * 30));
        reader.readFor(3.0);
        before.stop();
        const Heard heard(before);
        if (heard.first.pair.frame != 150 || heard.jumps.size() != 1 || heard.last.pair.frame < 150 + 150)
            return "the play did not sound before the server went away";
    }
    const std::int32_t atLeaving = reader.now();
    const std::int64_t left = clock.nowMicros();
    leave();
    reader.readFor(seconds);
    const std::int32_t meanwhile = reader.now();
    const double expected = static_cast<double>(clock.nowMicros() - left) * 75 / 1e6;
    if (!comeBack())
        return server.why;
    if (std::abs(meanwhile - atLeaving - expected) > 3)
        return "the position went from " + std::to_string(atLeaving) + " to " + std::to_string(meanwhile) +
               " while the server was away, not on by the clock";
    const std::int64_t back = clock.nowMicros();
    TimedRecorder after(clock);
    reader.readFor(4.0);
    after.stop();
    const Heard heard(after);
    if (heard.first.pair.frame < 0)
        return "no sound after the server came back";
    std::ostringstream bad;
    if (heard.first.at - back > 3'000'000)
        bad << "the sound came back " << static_cast<double>(heard.first.at - back) / 1e6 << " s after the server; ";
    if (heard.jumps.size() != 1)
        bad << heard.jumps.size() - 1 << " gaps in the sound after it came back; ";
    const auto since = lags(heard, reader, heard.first.at + 100'000);
    if (since.size() < 100)
        return "too few readings of the position after the sound came back";
    if (worst(since) > 15'000)
        bad << "the Q record named a sector " << static_cast<double>(worst(since)) / 1000 << " ms from its sound; ";
    figures = "the sound back " + std::to_string((heard.first.at - back) / 1000) + " ms after the server; " +
              lagFigures(since);
    return bad.str();
}

TEST(EmulatedSinks, WhenTheSoundServerRestartsTheSoundIsBackInAFewSecondsAndThePlayGoesOnMeanwhile)
{
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 75 * 30);
    holdsInOneOfThree([&](std::string& figures) -> std::string {
        // An earlier try may have ended with the server down, so it is started again before this
        // one begins.
        if (!server.up() && !server.start())
            return server.why;
        return awayAndBack(
            server, rip, [&] { server.stop(); }, 1.0, [&] { return server.start(); }, figures);
    });
}

TEST(EmulatedSinks, WhenTheSoundServerStopsAnsweringThePlayGoesOnByTheClockAndTheSoundComesBack)
{
    // Stuck, as on a machine out of memory: its socket open, nothing answered.
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 75 * 30);
    holdsInOneOfThree([&](std::string& figures) -> std::string {
        // The server's process is only suspended and keeps its socket, so nothing has to be
        // started again and the return cannot fail.
        return awayAndBack(
            server, rip, [&] { server.freeze(); }, 3.0,
            [&] {
                server.thaw();
                return true;
            },
            figures);
    });
}

TEST(EmulatedSinks, WhenTheAlsaDeviceStallsThePlayGoesOnByTheClockAndTheSoundComesBack)
{
    // ALSA's device for a sound server that stopped answering: the plugin
    // waits on it for ever, and tells of no sound heard.
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 75 * 30);
    holdsInOneOfThree([&](std::string& figures) -> std::string {
        return awayAndBack(
            server, rip, [&] { server.freeze(); }, 3.0,
            [&] {
                server.thaw();
                return true;
            },
            figures, "alsa:pulse");
    });
}

TEST(EmulatedSinks, WithoutASoundDeviceTheMachineSaysSoInOneLineAndPlaysOnByTheClock)
{
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string keep = saved ? saved : "";
    test::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
    struct Case {
        const char* device;
        const char* begins;
    };
    for (const Case& c : {Case{"pulse", "no sound device (PulseAudio: "}, Case{"alsa:zemo_no_such_pcm", "no sound device (ALSA: "}}) {
        RealClock clock;
        SoundMachine sound("", clock, c.device);
        Machine& machine = *sound;
        const auto notices = sound.notices;
        ASSERT_EQ(notices.size(), 1u) << c.device;
        EXPECT_EQ(notices[0].rfind(c.begins, 0), 0u) << notices[0];
        EXPECT_NE(notices[0].find("): playing on without sound"), std::string::npos) << notices[0];
        EXPECT_EQ(notices[0].find('\n'), std::string::npos);
        RealHost host(machine, clock);
        host.command(playMsf(150, 150 + 75 * 60));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_NEAR(test::qAbsolute(host.subQ()) - 150, 75, 8) << "a second of play after the busy time";
    }
    if (keep.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", keep.c_str(), 1);
}
}  // namespace
}  // namespace zemo
