#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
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
        o.disc = dir.file("one.cue");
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

// ------------------------------------------------------------------ a server of the test's own

// A sound server of the test's own, in a temporary runtime folder (never the
// user's), with a null sink whose monitor the tests record; this process and
// its children talk to it alone while it lasts. `speed` runs the server's clock
// that much apart from the system's (through libfaketime), so that its sink
// plays at another rate than the system clock, as sound cards do.
class PrivateServer {
public:
    explicit PrivateServer(double speed = 1.0) : speed_(speed)
    {
        if (const char* s = std::getenv("PULSE_SERVER"))
            saved_ = s;
        for (const char* p : {"/usr/bin/pulseaudio", "/bin/pulseaudio"})
            if (access(p, X_OK) == 0)
                binary_ = p;
        if (binary_.empty()) {
            why = "pulseaudio is not installed";
            return;
        }
        if (speed != 1.0) {
            for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                                  "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1"})
                if (access(p, R_OK) == 0)
                    faketime_ = p;
            if (faketime_.empty()) {
                why = "libfaketime is not installed";
                return;
            }
        }
        std::filesystem::create_directories(dir_.file("run/pulse"));
        start();
    }
    ~PrivateServer()
    {
        stop();
        if (saved_.empty())
            unsetenv("PULSE_SERVER");
        else
            setenv("PULSE_SERVER", saved_.c_str(), 1);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool up() const { return pid_ > 0; }
    std::string why;

    // Ends it at once, as a crash would.
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::error_code ignored;
        std::filesystem::remove(socket(), ignored);
    }
    // (Again) on the same socket; false with `why` when it does not come up.
    bool start()
    {
        const std::string run = dir_.file("run");
        std::vector<std::string> args{binary_,
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "--use-pid-file=no",
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket(),
                                      "--load=module-null-sink sink_name=zemo_null rate=44100"};
        std::vector<std::string> env{"HOME=" + dir_.file(""), "XDG_RUNTIME_DIR=" + run,
                                     "PULSE_RUNTIME_PATH=" + run + "/pulse", "PATH=/usr/bin:/bin"};
        if (!faketime_.empty()) {
            env.push_back("LD_PRELOAD=" + faketime_);
            env.push_back("FAKETIME=+0 x" + std::to_string(speed_));
        }
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = dir_.file("log");
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
        // Up once a client can play to its null sink.
        for (int i = 0; i < 100; ++i) {
            pa_sample_spec format{PA_SAMPLE_S16NE, 44100, 2};
            int error = 0;
            if (pa_simple* probe = pa_simple_new(nullptr, "zemotra test", PA_STREAM_PLAYBACK, "zemo_null", "probe",
                                                 &format, nullptr, nullptr, &error)) {
                pa_simple_free(probe);
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "the sound server did not come up";
        stop();
        return false;
    }

private:
    std::string socket() const { return dir_.file("run/pulse/native"); }
    test::TempDir dir_;
    double speed_;
    std::string binary_;
    std::string faketime_;
    std::string saved_;
    pid_t pid_ = -1;
};

// What was heard at the null sink's monitor, with the time of each piece as
// it came. A piece can come late, never early, so the time of a sample is
// taken from the earliest-coming pieces around it (the lower envelope).
class TimedRecorder {
public:
    explicit TimedRecorder(MachineClock& clock) : clock_(clock)
    {
        pa_sample_spec format{PA_SAMPLE_S16NE, 44100, 2};
        // Small pieces, so that the sink sounds in small blocks too.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = piece * 4;
        int error = 0;
        s_ = pa_simple_new(nullptr, "zemotra test", PA_STREAM_RECORD, "zemo_null.monitor", "what was played", &format,
                           nullptr, &attr, &error);
        if (!s_)
            return;
        thread_ = std::thread([this] {
            std::array<std::int16_t, 2 * piece> chunk{};
            while (!stop_) {
                int e = 0;
                if (pa_simple_read(s_, chunk.data(), sizeof chunk, &e) < 0)
                    break;
                const std::int64_t at = clock_.nowMicros();
                const std::lock_guard<std::mutex> held(lock_);
                samples.insert(samples.end(), chunk.begin(), chunk.end());
                reads.emplace_back(at, static_cast<std::int64_t>(samples.size() / 2));
            }
        });
        for (int i = 0; i < 300 && received() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TimedRecorder()
    {
        stop();
        if (s_)
            pa_simple_free(s_);
    }
    TimedRecorder(const TimedRecorder&) = delete;
    TimedRecorder& operator=(const TimedRecorder&) = delete;

    bool recording() { return received() > 0; }
    std::int64_t received()
    {
        const std::lock_guard<std::mutex> held(lock_);
        return static_cast<std::int64_t>(samples.size() / 2);
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // After stop(): the rate the sink sounded at, by the system clock...
    double rate() const
    {
        if (reads.size() < 400)
            return 44100;
        // The earliest-coming of the first and of the last 200 pieces.
        auto earliest = [&](std::size_t from, std::size_t to) {
            std::pair<std::int64_t, std::int64_t> best = reads[from];
            for (std::size_t k = from; k < to; ++k)
                if (reads[k].first - reads[k].second * 1'000'000 / 44100 < best.first - best.second * 1'000'000 / 44100)
                    best = reads[k];
            return best;
        };
        const auto a = earliest(0, 200);
        const auto b = earliest(reads.size() - 200, reads.size());
        return static_cast<double>(b.second - a.second) * 1e6 / static_cast<double>(b.first - a.first);
    }
    // ...and when pair i was heard.
    std::int64_t timeOf(std::int64_t pair, double r) const
    {
        constexpr std::int64_t window = 22'050;
        auto k = std::lower_bound(reads.begin(), reads.end(), pair - window,
                                  [](const auto& e, std::int64_t p) { return e.second < p; });
        double best = 1e18;
        for (; k != reads.end() && k->second <= pair + window; ++k)
            best = std::min(best, static_cast<double>(k->first) - static_cast<double>(k->second - pair) * 1e6 / r);
        return static_cast<std::int64_t>(best);
    }

    std::vector<std::int16_t> samples;
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;  // when, and the pairs come by then

private:
    static constexpr std::size_t piece = 88;  // 2 ms
    MachineClock& clock_;
    pa_simple* s_ = nullptr;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The recording of the counting rip, read back.
struct Heard {
    struct Start {
        std::int32_t frame;
        std::int64_t at;
    };
    std::vector<Start> starts;  // every frame that began to sound, in order
    struct Jump {
        test::RipPair before, after;
        std::int64_t beforeAt, at;
    };
    std::vector<Jump> jumps;  // where the sound did not go on with the next pair (silence between)
    struct Pair {
        test::RipPair pair;
        std::int64_t at = 0;
    };
    Pair first, last;  // of the rip
    double rate = 44100;

    explicit Heard(const TimedRecorder& r)
    {
        rate = r.rate();
        for (std::size_t i = 0; i + 1 < r.samples.size(); i += 2) {
            const test::RipPair p = test::ripPairOf(r.samples[i], r.samples[i + 1]);
            if (p.frame < 0)
                continue;
            const std::int64_t at = r.timeOf(static_cast<std::int64_t>(i / 2), rate);
            if (p.pair == 0)
                starts.push_back({p.frame, at});
            const test::RipPair& previous = last.pair;
            const bool follows = previous.frame >= 0 &&
                                 ((p.frame == previous.frame && p.pair == previous.pair + 1) ||
                                  (p.frame == previous.frame + 1 && p.pair == 0 && previous.pair == 587));
            if (!follows)
                jumps.push_back({previous, p, last.at, at});
            if (first.pair.frame < 0)
                first = {p, at};
            last = {p, at};
        }
    }
};

// The player's side on the real clock: it reads the position and the status
// as its main loop does, and notes when each frame was first named.
struct Reader {
    RealHost& host;
    MachineClock& clock;
    struct Report {
        std::int32_t frame;
        std::int64_t at;      // when the drive was asked
        std::int64_t before;  // when it was asked before
    };
    std::vector<Report> reports;
    std::int32_t frame = -1;
    std::int64_t asked = 0;

    void readFor(double seconds)
    {
        const std::int64_t until = clock.nowMicros() + static_cast<std::int64_t>(seconds * 1e6);
        while (clock.nowMicros() < until) {
            const std::int64_t at = clock.nowMicros();
            const auto q = host.subQ();
            const bool playing = host.discStatus() == 4;
            if (q[0] % 16 == 1 && playing) {
                const std::int32_t f = test::qAbsolute(q);
                if (f != frame)
                    reports.push_back({f, at, asked});
                frame = f;
            } else if (!playing) {
                frame = -1;
            }
            asked = at;
        }
    }
    std::int32_t now() { return test::qAbsolute(host.subQ()); }
};

// How far each frame's first naming by the Q record lay from its sound, for
// the frames that sounded from `from` on (a reading that came long after the
// one before it says nothing and is left out), in microseconds.
std::vector<std::int64_t> lags(const Heard& heard, const Reader& reader, std::int64_t from,
                               std::int64_t to = std::numeric_limits<std::int64_t>::max())
{
    std::vector<std::int64_t> out;
    for (const Heard::Start& s : heard.starts) {
        if (s.at < from || s.at > to)
            continue;
        for (const Reader::Report& r : reader.reports) {
            if (r.frame != s.frame || r.at < s.at - 200'000)
                continue;
            if (r.at - r.before <= 6'000)
                out.push_back(r.at - s.at);
            break;
        }
    }
    return out;
}

std::int64_t worst(const std::vector<std::int64_t>& v)
{
    std::int64_t w = 0;
    for (const std::int64_t x : v)
        w = std::max(w, std::abs(x));
    return w;
}

double percentileOf(std::vector<std::int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
}

std::string lagFigures(const std::vector<std::int64_t>& v)
{
    char text[160];
    std::snprintf(text, sizeof text, "the Q record's lag behind the sound: median %.1f ms, p95 %.1f ms, worst %.1f ms",
                  percentileOf(v, 0.5) / 1000, percentileOf(v, 0.95) / 1000, static_cast<double>(worst(v)) / 1000);
    return text;
}

// The counting rip as a cue sheet and its raw file.
std::string writeRip(const test::TempDir& dir, int sectors)
{
    test::writeRaw(dir.file("rip.bin"), test::countingRip(sectors));
    dir.write("rip.cue", "FILE \"rip.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    return dir.file("rip.cue");
}

std::vector<std::uint8_t> playFrom(std::int32_t from, std::int32_t to)
{
    std::vector<std::uint8_t> b{0xE0};
    for (const std::int32_t f : {from, to}) {
        b.push_back(static_cast<std::uint8_t>(test::bcd(f / 4500)));
        b.push_back(static_cast<std::uint8_t>(test::bcd(f / 75 % 60)));
        b.push_back(static_cast<std::uint8_t>(test::bcd(f % 75)));
    }
    return b;
}

MachineOptions soundOptions(const std::string& disc, const std::string& device = "pulse")
{
    MachineOptions o;
    o.disc = disc;
    o.headless = false;  // a terminal's machine: it opens the sound device
    o.soundDevice = device;
    return o;
}

// One run of start, pause, release and skip; "" when it went as it should.
std::string startPauseSkip(const std::string& rip, const std::string& device, std::string& figures)
{
    RealClock clock;
    TimedRecorder recorder(clock);
    if (!recorder.recording())
        return "the recorder hears nothing from the null sink";
    Machine machine(soundOptions(rip, device), clock, nullptr);
    if (!machine.notices().empty())
        return machine.notices().front();
    RealHost host(machine, clock);
    Reader reader{host, clock, {}, -1, 0};
    const std::int64_t start = clock.nowMicros();
    host.command(playFrom(150, 150 + 3000));
    reader.readFor(3.0);
    const std::int64_t pause = clock.nowMicros();
    host.command({0x18});
    reader.readFor(0.8);
    const std::int32_t held = reader.now();
    const std::int64_t release = clock.nowMicros();
    host.command(playFrom(held, 150 + 3000));
    reader.readFor(2.5);
    const std::int64_t skip = clock.nowMicros();
    host.command(playFrom(2000, 150 + 3000));
    reader.readFor(2.5);
    recorder.stop();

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
    figures = lagFigures(all) + "; " + std::to_string(repeated) + " pairs again after the pause, silent " +
              std::to_string((resumed->beforeAt - pause) / 100 / 10.0) + " ms after it";
    return bad.str();
}

bool soundTestsRequired() { return std::getenv("ZEMO_SOUND_TEST") != nullptr; }

}  // namespace

#define ZEMO_NEED_SERVER(server)                                                      \
    do {                                                                              \
        if (!(server).up()) {                                                         \
            if (soundTestsRequired())                                                 \
                FAIL() << (server).why;                                               \
            GTEST_SKIP() << (server).why;                                             \
        }                                                                             \
    } while (0)

namespace {

// A real-time sound path on a busy machine (the sanitizer run loads every core)
// can miss a beat: a run must hold in one of three tries.
template <class Run>
void holdsInOneOfThree(Run run)
{
    std::string failed, figures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        failed = run(figures);
        if (failed.empty())
            break;
        std::printf("try %d: %s\n", attempt + 1, failed.c_str());
    }
    EXPECT_EQ(failed, "");
    std::printf("%s\n", figures.c_str());
}

TEST(EmulatedSinks, TheQRecordNamesTheSectorHeardFromTheStartAfterAPauseAndAfterASkip)
{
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
        Machine machine(soundOptions(rip), clock, nullptr);
        RealHost host(machine, clock);
        Reader reader{host, clock, {}, -1, 0};
        const std::int64_t start = clock.nowMicros();
        host.command(playFrom(150, 150 + sectors));
        reader.readFor(61.0);
        recorder.stop();
        const Heard heard(recorder);
        std::ostringstream bad;
        if (std::abs(heard.rate / 44100 - 1.002) > 0.0005)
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

TEST(EmulatedSinks, WhenTheSoundServerRestartsTheSoundIsBackInAFewSecondsAndThePlayGoesOnMeanwhile)
{
    PrivateServer server;
    ZEMO_NEED_SERVER(server);
    test::TempDir dir;
    const std::string rip = writeRip(dir, 75 * 30);
    holdsInOneOfThree([&](std::string& figures) -> std::string {
        if (!server.up() && !server.start())
            return server.why;
        RealClock clock;
        // The machine as the program makes it: the sound server, else ALSA.
        Machine machine(soundOptions(rip, ""), clock, nullptr);
        if (!machine.notices().empty())
            return machine.notices().front();
        RealHost host(machine, clock);
        Reader reader{host, clock, {}, -1, 0};
        {
            TimedRecorder before(clock);
            host.command(playFrom(150, 150 + 75 * 30));
            reader.readFor(3.0);
            before.stop();
            const Heard heard(before);
            if (heard.first.pair.frame != 150 || heard.jumps.size() != 1 || heard.last.pair.frame < 150 + 150)
                return "the play did not sound before the restart";
        }
        const std::int32_t atCrash = reader.now();
        const std::int64_t crash = clock.nowMicros();
        server.stop();
        reader.readFor(1.0);
        const std::int32_t meanwhile = reader.now();
        const double expected = static_cast<double>(clock.nowMicros() - crash) * 75 / 1e6;
        if (std::abs(meanwhile - atCrash - expected) > 3)
            return "the position went from " + std::to_string(atCrash) + " to " + std::to_string(meanwhile) +
                   " while the server was away, not on by the clock";
        if (!server.start())
            return server.why;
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
        Machine machine(soundOptions("", c.device), clock, nullptr);
        const auto notices = machine.notices();
        ASSERT_EQ(notices.size(), 1u) << c.device;
        EXPECT_EQ(notices[0].rfind(c.begins, 0), 0u) << notices[0];
        EXPECT_NE(notices[0].find("): playing on without sound"), std::string::npos) << notices[0];
        EXPECT_EQ(notices[0].find('\n'), std::string::npos);
        RealHost host(machine, clock);
        host.command(playFrom(150, 150 + 75 * 60));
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
