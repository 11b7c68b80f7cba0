#pragma once

// Sound through a real sound server, for the tests and the benchmark: the
// real clock and the player's side of the handshake on it, a sound server of
// the test's own, a recording of its null sink with the time of each sample,
// and the counting rip read back from it.

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sound.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "support/child.h"

namespace zemo::test {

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
    // Stops it answering, as a server stuck on a busy machine, and lets it go on.
    void freeze() const
    {
        if (pid_ > 0)
            kill(pid_, SIGSTOP);
    }
    void thaw() const
    {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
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
                                      "--load=module-null-sink sink_name=zemo_null rate=" + std::to_string(cdSampleRate)};
        std::vector<std::string> env{"HOME=" + dir_.file(""), "XDG_RUNTIME_DIR=" + run,
                                     "PULSE_RUNTIME_PATH=" + run + "/pulse", "PATH=/usr/bin:/bin"};
        if (!faketime_.empty()) {
            env.push_back("LD_PRELOAD=" + faketime_);
            env.push_back("FAKETIME=+0 x" + std::to_string(speed_));
        }
        const std::vector<char*> argv = testing::argvOf(args);
        const std::vector<char*> envp = testing::argvOf(env);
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
            pa_sample_spec format{PA_SAMPLE_S16NE, cdSampleRate, 2};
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
    TempDir dir_;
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
        pa_sample_spec format{PA_SAMPLE_S16NE, cdSampleRate, 2};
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
            return cdSampleRate;
        // The earliest-coming of the first and of the last 200 pieces.
        auto earliest = [&](std::size_t from, std::size_t to) {
            std::pair<std::int64_t, std::int64_t> best = reads[from];
            for (std::size_t k = from; k < to; ++k)
                if (reads[k].first - reads[k].second * 1'000'000 / cdSampleRate < best.first - best.second * 1'000'000 / cdSampleRate)
                    best = reads[k];
            return best;
        };
        const auto a = earliest(0, 200);
        const auto b = earliest(reads.size() - 200, reads.size());
        return static_cast<double>(b.second - a.second) * 1e6 / static_cast<double>(b.first - a.first);
    }
    // ...and, for each piece, when its pair 0 would have been heard: pair i of
    // piece k was heard at origins[k] + i / rate, from the earliest-coming
    // pieces within half a second of it.
    std::vector<double> origins(double r) const
    {
        constexpr std::size_t window = 250;  // pieces, half a second
        std::vector<double> line(reads.size()), out(reads.size());
        for (std::size_t k = 0; k < reads.size(); ++k)
            line[k] = static_cast<double>(reads[k].first) - static_cast<double>(reads[k].second) * 1e6 / r;
        for (std::size_t k = 0; k < reads.size(); ++k) {
            const std::size_t from = k > window ? k - window : 0;
            const std::size_t to = std::min(reads.size(), k + window + 1);
            out[k] = *std::min_element(line.begin() + static_cast<std::ptrdiff_t>(from),
                                       line.begin() + static_cast<std::ptrdiff_t>(to));
        }
        return out;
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
        RipPair before, after;
        std::int64_t beforeAt, at;
    };
    std::vector<Jump> jumps;  // where the sound did not go on with the next pair (silence between)
    struct Pair {
        RipPair pair;
        std::int64_t at = 0;
    };
    Pair first, last;  // of the rip
    double rate = static_cast<double>(cdSampleRate);

    explicit Heard(const TimedRecorder& r)
    {
        rate = r.rate();
        const std::vector<double> origins = r.origins(rate);
        std::size_t piece = 0;
        for (std::size_t i = 0; i + 1 < r.samples.size(); i += 2) {
            const RipPair p = ripPairOf(r.samples[i], r.samples[i + 1]);
            if (p.frame < 0)
                continue;
            const auto pair = static_cast<std::int64_t>(i / 2);
            while (piece + 1 < r.reads.size() && r.reads[piece].second <= pair)
                ++piece;
            const auto at = static_cast<std::int64_t>(origins[piece] + static_cast<double>(pair) * 1e6 / rate);
            if (p.pair == 0)
                starts.push_back({p.frame, at});
            const RipPair& previous = last.pair;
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
// as its main loop does, and notes when each frame was first named. The
// drive answers a position read with its next Q frame while it plays, so the
// moment that counts is the answer's.
struct Reader {
    RealHost& host;
    MachineClock& clock;
    struct Report {
        std::int32_t frame;
        std::int64_t at;      // when the drive answered
        std::int64_t before;  // when it answered before
    };
    std::vector<Report> reports;
    std::int32_t frame = -1;
    std::int64_t answered = 0;

    void readFor(double seconds)
    {
        const std::int64_t until = clock.nowMicros() + static_cast<std::int64_t>(seconds * 1e6);
        while (clock.nowMicros() < until) {
            const auto q = host.subQ();
            const std::int64_t at = clock.nowMicros();
            const bool playing = host.discStatus() == 4;
            if (q[0] % 16 == 1 && playing) {
                const std::int32_t f = qAbsolute(q);
                if (f != frame)
                    reports.push_back({f, at, answered});
                frame = f;
            } else if (!playing) {
                frame = -1;
            }
            answered = at;
        }
    }
    // The position now, from the first record that carries one (one in twenty
    // carries the catalogue instead).
    std::int32_t now()
    {
        auto q = host.subQ();
        for (int tries = 0; q[0] % 16 != 1 && tries < 3; ++tries)
            q = host.subQ();
        return qAbsolute(q);
    }
};

// How far each frame's first naming by the Q record lay from its sound, for
// the frames that sounded from `from` on (a reading that came long after the
// one before it says nothing and is left out), in microseconds.
inline std::vector<std::int64_t> lags(const Heard& heard, const Reader& reader, std::int64_t from,
                               std::int64_t to = std::numeric_limits<std::int64_t>::max())
{
    std::vector<std::int64_t> out;
    for (const Heard::Start& s : heard.starts) {
        if (s.at < from || s.at > to)
            continue;
        for (const Reader::Report& r : reader.reports) {
            if (r.frame != s.frame || r.at < s.at - 200'000)
                continue;
            // A frame and its status read take 15.3 ms: a reading further
            // from the one before missed when the frame was first there.
            if (r.at - r.before <= 18'000)
                out.push_back(r.at - s.at);
            break;
        }
    }
    return out;
}

inline std::int64_t worst(const std::vector<std::int64_t>& v)
{
    std::int64_t w = 0;
    for (const std::int64_t x : v)
        w = std::max(w, std::abs(x));
    return w;
}

inline double percentileOf(std::vector<std::int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
}

inline std::string lagFigures(const std::vector<std::int64_t>& v)
{
    char text[160];
    std::snprintf(text, sizeof text, "the Q record's lag behind the sound: median %.1f ms, p95 %.1f ms, worst %.1f ms",
                  percentileOf(v, 0.5) / 1000, percentileOf(v, 0.95) / 1000, static_cast<double>(worst(v)) / 1000);
    return text;
}

// The counting rip as a cue sheet and its raw file.
inline std::string writeRip(const TempDir& dir, int sectors)
{
    writeRaw(dir.file("rip.bin"), countingRip(sectors));
    dir.write("rip.cue", "FILE \"rip.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    return dir.file("rip.cue");
}

// A machine with `disc` (the built-in one for "") as a shown player makes it:
// heard through the sound device `device` names (see openSoundDevice) and,
// when `wav` is given, the WAV file beside it. What the machine and its
// sound have to say is in `notices`.
struct SoundMachine {
    std::vector<std::string> notices;
    std::unique_ptr<Machine> machine;

    SoundMachine(const std::string& disc, MachineClock& clock, const std::string& device = "pulse",
                 const std::string& wav = "")
    {
        MachineOptions o;
        if (!disc.empty())
            o.discs = {disc};
        machine = std::make_unique<Machine>(o, clock, nullptr);
        MachineSound sound;
        if (!wav.empty())
            sound.file = openAudioFile(wav);
        std::string notice;
        sound.device = openSoundDevice(device, notice);
        if (!sound.device)
            notices.push_back(notice);
        machine->hearThrough(std::move(sound));
        for (const std::string& n : machine->notices())
            notices.push_back(n);
    }
    Machine& operator*() { return *machine; }
};

}  // namespace zemo::test
