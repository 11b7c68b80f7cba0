// Measures the built player on this machine, in one run:
//   - CPU share of one core while it plays in a pty, while paused, and at the
//     power-on prompt, beside the share of a process that only sleeps as often
//     as the player does while it plays (what the machine charges for the sleeps);
//   - key press to screen change latency in a pty (median and p99), playing,
//     paused, stopped (cued to the track's start) and without a disc;
//   - wake-ups a second of all the player's threads, playing and paused;
//   - bytes written to the terminal per second of play;
//   - peak memory;
//   - wall time of one hour of virtual play, headless, and its instructions
//     (callgrind, where valgrind is installed);
//   - what a disc's names cost once looked up (from the cache), beside a
//     player that looks nothing up: CPU share and wake-ups while both play;
//   - the CD drive's way (an image read through libcdio, paranoia and the
//     drive's read-ahead thread) beside the image's own: CPU share, and how
//     far the read-ahead runs before a live sink.
//   - with a sound device (a private PulseAudio server), per state, the CPU
//     and wake-ups of all the player's threads and the server's, beside cmus
//     and mpv playing the same file;
//   - in a window on a virtual X server (Xvfb): CPU share while playing and
//     paused, and key press to changed pixels latency (median and p99).
// One line per figure with its target and PASS or MISS; exit status 1 when
// any figure misses.
//   zemo_player_bench [--binary PATH-TO-zemotra] [--seconds 20]   (scripts/bench.sh builds and runs it)

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cdrom_lead.h"
#include "desktop/lookup/lookup.h"
#include "emulator/media.h"
#include "platform/sound.h"
#include "support/child.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zemo::cdSampleRate;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds a process has used so far (user + system): the scheduler's own
// count in nanoseconds where the kernel keeps it, else the clock ticks of its
// user and system time (a hundredth of a second each, coarse over 20 seconds).
double cpuSecondsOf(pid_t pid)
{
    if (std::ifstream run("/proc/" + std::to_string(pid) + "/schedstat"); run) {
        long long nanoseconds = 0;
        if (run >> nanoseconds)
            return static_cast<double>(nanoseconds) / 1e9;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    // Fields after the name start at field 3; utime and stime are 14 and 15.
    long long utime = 0;
    long long stime = 0;
    for (int k = 3; k <= 15 && fields >> f; ++k) {
        if (k == 14)
            utime = std::stoll(f);
        if (k == 15)
            stime = std::stoll(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number after `field` in /proc/PID/status, or 0.
long long statusField(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(field.size()));
    return 0;
}

// The times all the threads of a process have been switched out so far, of
// their own accord or not: each is a wake-up of the machine for it.
long long wakeUpsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    long long total = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line)) {
            for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
                if (line.rfind(field, 0) == 0)
                    total += std::stoll(line.substr(std::strlen(field)));
        }
    }
    closedir(dir);
    return total;
}

// The player on a pseudo-terminal of 80x25.
class PtyPlayer {
public:
    PtyPlayer(const std::string& binary, const std::vector<std::string>& args)
    {
        pid_ = zemo::testing::forkPty(master_, 25, 80);
        if (pid_ < 0) {
            std::perror("forkpty");
            std::exit(2);
        }
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            unsetenv("COLORTERM");
            unsetenv("ZEMO");
            std::vector<std::string> all{binary};
            all.insert(all.end(), args.begin(), args.end());
            zemo::testing::execArgs(all);
            _exit(127);
        }
    }
    ~PtyPlayer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            drain(200ms);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    PtyPlayer(const PtyPlayer&) = delete;
    PtyPlayer& operator=(const PtyPlayer&) = delete;

    pid_t pid() const { return pid_; }

    // Reads what the player writes for a while; returns how many bytes came.
    std::size_t drain(Clock::duration span) { return readUntil(Clock::now() + span, nullptr); }

    // Waits up to `limit` for any output; the time to its first byte, or nothing.
    std::optional<double> firstOutput(Clock::duration limit)
    {
        const auto start = Clock::now();
        std::optional<Clock::time_point> first;
        readUntil(start + limit, &first);
        if (!first)
            return std::nullopt;
        return std::chrono::duration<double>(*first - start).count();
    }

    // Reads until `quiet` passes with no output (or `limit` runs out).
    void settle(Clock::duration quiet, Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until)
            if (readUntil(Clock::now() + quiet, nullptr) == 0)
                return;
    }

    bool waitForText(const std::string& text, Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (seen_.find(text) != std::string::npos)
                return true;
            readUntil(std::min(until, Clock::now() + 50ms), nullptr);
        }
        return seen_.find(text) != std::string::npos;
    }

    // The time until `text` shows in what the player writes from now on, or nothing.
    std::optional<double> untilText(const std::string& text, Clock::duration limit)
    {
        const auto start = Clock::now();
        std::string got;
        while (Clock::now() < start + limit) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 5) <= 0)
                continue;
            char buf[16384];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            got.append(buf, static_cast<std::size_t>(n));
            if (got.find(text) != std::string::npos)
                return secondsSince(start);
        }
        return std::nullopt;
    }

    void send(const std::string& bytes)
    {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::perror("write to the pty");
    }

    double cpuSeconds() const { return cpuSecondsOf(pid_); }
    // The times it has slept of its own accord so far.
    long long sleeps() const { return statusField(pid_, "voluntary_ctxt_switches:"); }
    // Peak resident memory so far, in kB.
    long peakKb() const { return static_cast<long>(statusField(pid_, "VmHWM:")); }

    bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }

private:
    std::size_t readUntil(Clock::time_point until, std::optional<Clock::time_point>* first)
    {
        std::size_t total = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left < 0)
                return total;
            pollfd fd{master_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left));
            if (ready <= 0) {
                if (ready < 0 && errno != EINTR)
                    return total;
                continue;
            }
            char buf[16384];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return total;
            if (first && !*first) {
                *first = Clock::now();
                return static_cast<std::size_t>(n);
            }
            total += static_cast<std::size_t>(n);
            // Keep only the tail, for waitForText.
            seen_.append(buf, static_cast<std::size_t>(n));
            if (seen_.size() > 65536)
                seen_.erase(0, seen_.size() - 32768);
        }
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
};

// CPU share of one core over `seconds`, the bytes written and the sleeps meanwhile.
struct Sample {
    double share = 0;
    double bytesPerSecond = 0;
    double sleepsPerSecond = 0;
};

Sample sampleCpu(PtyPlayer& player, double seconds)
{
    const double cpu0 = player.cpuSeconds();
    const long long sleeps0 = player.sleeps();
    const auto t0 = Clock::now();
    const std::size_t bytes = player.drain(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double wall = secondsSince(t0);
    return {(player.cpuSeconds() - cpu0) / wall, static_cast<double>(bytes) / wall,
            static_cast<double>(player.sleeps() - sleeps0) / wall};
}

// CPU share of a process that does nothing but sleep `rate` times a second
// to a moment on the clock, as the player does while it waits for the drive:
// what this machine charges for the sleeps alone.
double bareSleepShare(double rate, double seconds)
{
    if (rate <= 0)
        return 0;
    const pid_t child = fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        // It goes with the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(0);
        const auto period = static_cast<long>(1e9 / rate);
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (;;) {
            due.tv_nsec += period;
            while (due.tv_nsec >= 1'000'000'000) {
                due.tv_nsec -= 1'000'000'000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
    }
    std::this_thread::sleep_for(200ms);
    const double cpu0 = cpuSecondsOf(child);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double share = (cpuSecondsOf(child) - cpu0) / secondsSince(t0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return share;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

// Key presses that change the screen at once: each "L" moves the channel
// letter on. While the disc plays the readout is redrawn once a second, so the
// presses go in the quiet part of each second, after a redraw has passed.
// Each press comes at a random moment of the drive's beat: after a delay drawn
// evenly from up to three Q frames while the disc plays, and from up to the
// 80 ms pace of the idle main loop otherwise, so that a key that has to wait
// for the next frame or the next turn shows in the tail.
void measureLatency(PtyPlayer& player, bool playing, int presses, std::vector<double>& out, int& missed)
{
    std::minstd_rand pick(playing ? 75 : 12);
    std::uniform_int_distribution<int> delay(0, playing ? 3 * 1'000'000 / 75 : 80'000);
    while (presses > 0) {
        if (playing) {
            // A redraw, then quiet: the next one is most of a second away.
            if (!player.firstOutput(1500ms))
                break;
            player.settle(20ms, 300ms);
        }
        const int burst = playing ? 4 : 1;
        for (int k = 0; k < burst && presses > 0; ++k, --presses) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(pick)));
            player.send("L");
            const auto latency = player.firstOutput(500ms);
            if (latency)
                out.push_back(*latency);
            else
                ++missed;
            player.settle(20ms, 200ms);
            if (!playing)
                player.drain(10ms);
        }
    }
}

// The cost of the media bus: two players at once, one on a session bus of
// its own (MPRIS on, no client asking anything) and one with --no-mpris;
// the CPU share of one core the first uses beyond the second while both
// play. None when no bus could be started or the player did not join it.
std::optional<double> mprisCost(const std::string& binary, double seconds)
{
    char dir[] = "/tmp/zemo_bench_bus_XXXXXX";
    if (!mkdtemp(dir))
        return std::nullopt;
    const std::string socket = std::string(dir) + "/bus";
    const std::string address = "unix:path=" + socket;
    const pid_t daemon = fork();
    if (daemon == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string listen = "--address=" + address;
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", listen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto cleanUp = [&] {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        std::remove(socket.c_str());
        rmdir(dir);
    };
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(50ms);

    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = before ? before : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::optional<double> cost;
    {
        PtyPlayer on(binary, {"--no-audio"});
        PtyPlayer off(binary, {"--no-audio", "--no-mpris"});
        for (int i = 0; i < 150; ++i) {
            on.drain(50ms);
            off.drain(50ms);
        }
        // Joined: the bus names it.
        const std::string check = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.mpris.MediaPlayer2.zemotra "
                                  "2>/dev/null | grep -q 'boolean true'";
        if (on.alive() && off.alive() && std::system(check.c_str()) == 0) {
            const double on0 = on.cpuSeconds();
            const double off0 = off.cpuSeconds();
            const auto t0 = Clock::now();
            while (secondsSince(t0) < seconds) {
                on.drain(50ms);
                off.drain(50ms);
            }
            const double wall = secondsSince(t0);
            cost = ((on.cpuSeconds() - on0) - (off.cpuSeconds() - off0)) / wall;
        }
    }
    if (before)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    cleanUp();
    return cost;
}

// The same over the drive dialog, without a disc: "D" draws its prompt, Esc
// takes it away. The disc-state loop reads a key once a pass, and a pass
// waits two seconds (the loop's own one-second waits), so this measures the
// loop, not the drive.
void measureDialogLatency(PtyPlayer& player, int presses, std::vector<double>& out, int& missed)
{
    // Each press at its own point of the loop's pass.
    std::minstd_rand pick;
    for (int k = 0; k < presses; ++k) {
        player.drain(std::chrono::milliseconds(pick() % 2000));
        player.send("D");
        const auto latency = player.untilText("Number", 5s);  // (the blank before it may be sent as a move)
        if (latency)
            out.push_back(*latency);
        else
            ++missed;
        player.send("\x1b");
        player.settle(50ms, 3s);
    }
}

// A CPU sample with the wake-ups of all the player's threads over it.
struct Wakeful {
    Sample cpu;
    double wakeUpsPerSecond = 0;
};

Wakeful sampleWithWakeUps(PtyPlayer& player, double seconds)
{
    const long long before = wakeUpsOf(player.pid());
    const auto t0 = Clock::now();
    Wakeful w{sampleCpu(player, seconds), 0};
    w.wakeUpsPerSecond = static_cast<double>(wakeUpsOf(player.pid()) - before) / secondsSince(t0);
    return w;
}

// The instructions of a headless run of `script`, counted by callgrind; none
// when valgrind is not installed or the run fails.
std::optional<double> instructionsOf(const std::string& binary, const std::string& script)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        execlp("valgrind", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", binary.c_str(),
               "--headless", "--script", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const auto at = report.find("Collected : ");
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos)
        return std::nullopt;
    return std::atof(report.c_str() + at + std::strlen("Collected : "));
}

// CPU seconds of all the threads of a process (the schedstat of /proc/PID
// counts its first thread alone): the CD drive reads on a thread of its own.
double cpuSecondsOfThreads(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream run(task.path() / "schedstat");
        long long nanoseconds = 0;
        if (run >> nanoseconds)
            total += static_cast<double>(nanoseconds) / 1e9;
    }
    return total;
}

// A disc image of one track of noise, `seconds` long, in `dir`: its cue sheet.
std::string writeNoiseImage(const std::string& dir, int seconds)
{
    std::minstd_rand r(1);
    std::ofstream bin(dir + "/noise.bin", std::ios::binary);
    std::vector<char> sector(2352);
    for (int k = 0; k < seconds * 75; ++k) {
        for (char& c : sector)
            c = static_cast<char>(r() & 0xFF);
        bin.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }
    std::ofstream(dir + "/noise.cue") << "FILE \"noise.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    return dir + "/noise.cue";
}

// The CD drive's way beside the image's own: an image of noise played in the
// pty, its sound written to a WAV file, read once directly and once the
// drive's way ("cdrom:IMAGE"), the CPU share of one core of all the player's
// threads; then how far the drive's read-ahead runs before a live sink.
struct DrivePath {
    double imageShare = 0;
    double driveShare = 0;
    CdromLead lead;
    bool ran = false;
};

DrivePath measureDrivePath(const std::string& binary, double seconds)
{
    DrivePath out;
    char dir[] = "/tmp/zemo_bench_XXXXXX";
    if (!mkdtemp(dir))
        return out;
    // Long enough for the start-up and the sample.
    const std::string cue = writeNoiseImage(dir, static_cast<int>(seconds) + 40);
    const std::string wav = std::string(dir) + "/drive-path.wav";
    bool ran = true;
    for (const bool driveWay : {false, true}) {
        PtyPlayer player(binary, {"--no-lookup", "--disc", (driveWay ? "cdrom:" : "") + cue, "--audio-out", wav});
        player.drain(12s);
        ran = ran && player.alive();
        const double cpu0 = cpuSecondsOfThreads(player.pid());
        const auto t0 = Clock::now();
        player.drain(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        (driveWay ? out.driveShare : out.imageShare) = (cpuSecondsOfThreads(player.pid()) - cpu0) / secondsSince(t0);
    }
    out.lead = measureCdromLead(cue, seconds);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    out.ran = ran && out.lead.opened;
    return out;
}

// What a disc's names cost once they are looked up: two players at once on
// the same image of noise, one whose names come from its cache (the server
// it would ask is not there) and one with --no-lookup; the CPU share of one
// core and the wake-ups a second the first uses beyond the second while both
// play. None when the names did not come.
struct LookupCost {
    double share = 0;
    double wakeUps = 0;
};

std::optional<LookupCost> lookupCost(const std::string& binary, double seconds)
{
    char dir[] = "/tmp/zemo_bench_lookup_XXXXXX";
    if (!mkdtemp(dir))
        return std::nullopt;
    const std::string cue = writeNoiseImage(dir, static_cast<int>(seconds) + 40);
    const auto id = zemo::discIdentityOf(zemo::openDisc(cue)->layout());
    const std::string cache = std::string(dir) + "/cache";
    std::filesystem::create_directories(cache + "/zemotra");
    std::ofstream(cache + "/zemotra/" + id->musicBrainz + ".json")
        << R"({"id": ")" << id->musicBrainz << R"(", "releases": [{"id": "r1", "title": "Noise",
            "artist-credit": [{"name": "The Bench", "joinphrase": ""}], "media": [{"position": 1,
            "discs": [{"id": ")" << id->musicBrainz << R"("}], "tracks": [{"title": "Noise", "length": )"
        << id->trackMillis(0) << "}]}]}]}";

    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    std::optional<LookupCost> cost;
    {
        PtyPlayer on(binary, {"--no-audio", "--no-mpris", "--lookup-server", "http://127.0.0.1:9", "--disc", cue});
        PtyPlayer off(binary, {"--no-audio", "--no-mpris", "--no-lookup", "--disc", cue});
        const bool named = on.waitForText("\x1b]2;track 1/1: Noise - The Bench\x07", 20s);
        for (int i = 0; i < 100; ++i) {
            on.drain(50ms);
            off.drain(50ms);
        }
        if (named && on.alive() && off.alive()) {
            const double on0 = on.cpuSeconds();
            const double off0 = off.cpuSeconds();
            const long long onWakes = wakeUpsOf(on.pid());
            const long long offWakes = wakeUpsOf(off.pid());
            const auto t0 = Clock::now();
            while (secondsSince(t0) < seconds) {
                on.drain(50ms);
                off.drain(50ms);
            }
            const double wall = secondsSince(t0);
            cost = LookupCost{((on.cpuSeconds() - on0) - (off.cpuSeconds() - off0)) / wall,
                              static_cast<double>((wakeUpsOf(on.pid()) - onWakes) - (wakeUpsOf(off.pid()) - offWakes)) / wall};
        }
    }
    if (before)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return cost;
}

// The player in its window on a virtual X server, watched through the X
// server itself: keys go in by XTEST, and the Damage extension says when the
// window's pixels change.
class WindowPlayer {
public:
    WindowPlayer(const zemo::testing::VirtualDisplay& display, const std::string& binary)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.name().c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("ZEMO");
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(binary.c_str(), binary.c_str(), "--window", "--no-audio", static_cast<char*>(nullptr));
            _exit(127);
        }
        window_ = display.findWindowOf(pid_);
        x_ = XOpenDisplay(display.name().c_str());
        int errorBase = 0;
        if (!x_ || window_ == 0 || !XDamageQueryExtension(x_, &damageEvent_, &errorBase))
            return;
        damage_ = XDamageCreate(x_, window_, XDamageReportNonEmpty);
        keycode_ = XKeysymToKeycode(x_, XK_l);
        XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
        XSync(x_, False);
    }
    ~WindowPlayer()
    {
        if (x_) {
            if (damage_)
                XDamageDestroy(x_, damage_);
            XCloseDisplay(x_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(10ms);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowPlayer(const WindowPlayer&) = delete;
    WindowPlayer& operator=(const WindowPlayer&) = delete;

    bool ready() const { return damage_ != 0 && alive(); }
    bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    double cpuSeconds() const { return cpuSecondsOf(pid_); }
    long peakKb() const { return static_cast<long>(statusField(pid_, "VmHWM:")); }

    // Presses and lets go a key (a keysym).
    void press(KeySym key)
    {
        const KeyCode code = key == XK_l ? keycode_ : XKeysymToKeycode(x_, key);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        XFlush(x_);
    }

    // Forgets the damage so far: the next change of the pixels is reported.
    void clearDamage()
    {
        XDamageSubtract(x_, damage_, None, None);
        XSync(x_, False);
        while (XPending(x_) > 0) {
            XEvent e;
            XNextEvent(x_, &e);
        }
    }

    // Waits up to `limit` for the pixels to change; the time it took, or nothing.
    std::optional<double> nextChange(Clock::duration limit)
    {
        const auto start = Clock::now();
        const auto until = start + limit;
        for (;;) {
            while (XPending(x_) > 0) {
                XEvent e;
                XNextEvent(x_, &e);
                if (e.type == damageEvent_ + XDamageNotify)
                    return secondsSince(start);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd fd{ConnectionNumber(x_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    // Waits until the pixels have held still for `quiet`.
    void settle(Clock::duration quiet, Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            clearDamage();
            if (!nextChange(quiet))
                return;
        }
    }

private:
    pid_t pid_ = -1;
    unsigned long window_ = 0;
    Display* x_ = nullptr;
    Damage damage_ = 0;
    int damageEvent_ = 0;
    KeyCode keycode_ = 0;
};

// Key presses that change the window at once ("L" moves the channel letter
// on), timed to the change of its pixels, in the quiet part of each second
// while the disc plays, as on the pty.
void measureWindowLatency(WindowPlayer& player, bool playing, int presses, std::vector<double>& out, int& missed)
{
    while (presses > 0) {
        if (playing) {
            player.clearDamage();
            if (!player.nextChange(1500ms))
                break;
            player.settle(20ms, 300ms);
        }
        const int burst = playing ? 4 : 1;
        for (int k = 0; k < burst && presses > 0; ++k, --presses) {
            player.clearDamage();
            const auto t0 = Clock::now();
            player.press(XK_l);
            if (player.nextChange(500ms))
                out.push_back(secondsSince(t0));
            else
                ++missed;
            player.settle(20ms, 200ms);
        }
    }
}

// The one-minute load average of the machine.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

struct Figure {
    std::string name;
    double value;
    double target;
    std::string unit;
};

bool report(const Figure& f)
{
    const bool pass = f.value <= f.target;
    std::printf("%-44s %10.3f %-5s target <= %-8g %s\n", f.name.c_str(), f.value, f.unit.c_str(), f.target,
                pass ? "PASS" : "MISS");
    return pass;
}

// Key to screen latencies in each state the player rests in.
struct KeyTimes {
    std::vector<double> playing;
    std::vector<double> paused;
    std::vector<double> stopped;  // cued to the start of the track (C), where the player stands still
    std::vector<double> noDisc;   // the drive dialog, from the disc-state loop
    int missed = 0;
    double noDiscShare = 0;       // CPU share and wake-ups without a disc, beside them
    double noDiscWakeUps = 0;
};

// From the pause: play on (space), then C cues to the track's start and holds.
void measureStoppedLatency(PtyPlayer& player, KeyTimes& keys)
{
    player.send(" ");
    player.drain(2s);
    player.send("C");
    player.drain(3s);
    measureLatency(player, false, 200, keys.stopped, keys.missed);
}

// A player started without a disc, which waits for one in its disc-state loop.
// Its CPU share and wake-ups over 10 seconds go into keys too, to be printed
// beside its key times.
bool measureNoDiscLatency(const std::string& binary, KeyTimes& keys)
{
    PtyPlayer empty(binary, {"--no-audio", "--no-disc"});
    if (!empty.waitForText("INSERT", 60s)) {
        std::fprintf(stderr, "the player without a disc never asked for one\n");
        return false;
    }
    empty.drain(1s);
    const Wakeful still = sampleWithWakeUps(empty, 10);
    keys.noDiscShare = still.cpu.share;
    keys.noDiscWakeUps = still.wakeUpsPerSecond;
    measureDialogLatency(empty, 20, keys.noDisc, keys.missed);
    return true;
}

// p99 of each state against the target, the medians beside them.
bool reportKeyTimes(const KeyTimes& keys)
{
    bool all = true;
    const std::pair<const char*, const std::vector<double>*> states[] = {
        {"playing", &keys.playing}, {"paused", &keys.paused}, {"stopped", &keys.stopped}, {"no disc", &keys.noDisc}};
    for (const auto& [name, times] : states)
        all &= report({std::string("key to screen latency p99, ") + name + " (pty)", percentile(*times, 0.99) * 1000,
                       std::string(name) == "no disc" ? 2500.0 : 10.0, "ms"});
    all &= report({"key presses without a screen change", static_cast<double>(keys.missed), 0, ""});
    std::printf("(medians: playing %.1f, paused %.1f, stopped %.1f, no disc %.1f ms, over %zu, %zu, %zu and %zu presses;\n"
                " without a disc the disc-state loop reads a key once a pass of two seconds)\n"
                "(without a disc the player uses %.3f %% of a core and wakes %.0f times a second: the disc-state\n"
                " loop's one-second waits read the clock, which sleeps to the next tick when nothing else was done)\n",
                percentile(keys.playing, 0.5) * 1000, percentile(keys.paused, 0.5) * 1000,
                percentile(keys.stopped, 0.5) * 1000, percentile(keys.noDisc, 0.5) * 1000, keys.playing.size(),
                keys.paused.size(), keys.stopped.size(), keys.noDisc.size(), keys.noDiscShare * 100,
                keys.noDiscWakeUps);
    return all;
}

// ---------------------------------------------------------------- with sound
// The player with a sound device, per state, beside a peer playing the same
// file through the same sound server: a private PulseAudio with a null sink,
// started here in a runtime folder of its own.

// CPU seconds and wake-ups (voluntary and involuntary context switches) of all
// the threads of a process so far.
struct ThreadsCost {
    double cpu = 0;
    long long wakeups = 0;
};
ThreadsCost threadsCostOf(pid_t pid)
{
    ThreadsCost c;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, std::filesystem::directory_options::skip_permission_denied)) {
        if (std::ifstream run(t.path() / "schedstat"); run) {
            long long nanoseconds = 0;
            if (run >> nanoseconds)
                c.cpu += static_cast<double>(nanoseconds) / 1e9;
        }
        std::ifstream status(t.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                c.wakeups += std::stoll(line.substr(line.find(':') + 1));
    }
    return c;
}

// The shares of a core and wake-ups a second of a program and of the sound
// server over one state.
struct StateCost {
    bool measured = false;
    double cpu = 0, wakeups = 0, serverCpu = 0, serverWakeups = 0;
};

StateCost costOver(pid_t pid, pid_t server, double seconds, const std::function<void(Clock::duration)>& pass)
{
    const ThreadsCost a = threadsCostOf(pid), sa = threadsCostOf(server);
    const auto t0 = Clock::now();
    pass(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double wall = secondsSince(t0);
    const ThreadsCost b = threadsCostOf(pid), sb = threadsCostOf(server);
    return {true, (b.cpu - a.cpu) / wall, static_cast<double>(b.wakeups - a.wakeups) / wall,
            (sb.cpu - sa.cpu) / wall, static_cast<double>(sb.wakeups - sa.wakeups) / wall};
}

class SoundServer {
public:
    explicit SoundServer(const std::string& dir) : dir_(dir)
    {
        const char* binary = "/usr/bin/pulseaudio";
        if (access(binary, X_OK) != 0)
            return;
        std::filesystem::create_directories(dir + "/pulse");
        socket_ = dir + "/pulse/native";
        std::vector<std::string> args{binary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                      "--use-pid-file=no",
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                      "--load=module-null-sink sink_name=zemo_null rate=" + std::to_string(cdSampleRate)};
        std::vector<std::string> env{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/pulse",
                                     "PATH=/usr/bin:/bin"};
        const std::vector<char*> argv = zemo::testing::argvOf(args);
        const std::vector<char*> envp = zemo::testing::argvOf(env);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        for (int i = 0; i < 100 && access(socket_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(500ms);
        if (access(socket_.c_str(), F_OK) != 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~SoundServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    bool up() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string address() const { return "unix:" + socket_; }

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// Three minutes of a quiet tone as a 16-bit stereo WAV file, and a cue sheet of it.
void writeToneDisc(const std::string& wav, const std::string& cue)
{
    constexpr std::uint32_t pairs = cdSampleRate * 180;
    std::ofstream out(wav, std::ios::binary);
    auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.put(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    auto put16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    out.write("RIFF", 4);
    put32(36 + pairs * 4);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(cdSampleRate);
    put32(cdSampleRate * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(pairs * 4);
    std::vector<char> second(cdSampleRate * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(cdSampleRate); ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(2000 * std::sin(2 * M_PI * 441.0 * static_cast<double>(i) / static_cast<double>(cdSampleRate))));
        for (int c = 0; c < 2; ++c) {
            second[4 * i + 2 * static_cast<std::size_t>(c)] = static_cast<char>(v & 0xFF);
            second[4 * i + 2 * static_cast<std::size_t>(c) + 1] = static_cast<char>(v >> 8);
        }
    }
    for (std::uint32_t s = 0; s < pairs / cdSampleRate; ++s)
        out.write(second.data(), static_cast<std::streamsize>(second.size()));
    std::ofstream(cue) << "FILE \"" << std::filesystem::path(wav).filename().string() << "\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
}

// A program run to completion with PULSE_SERVER set, its output dropped.
void runQuietly(const std::vector<std::string>& args)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        zemo::testing::execArgs(args);
        _exit(127);
    }
    waitpid(child, nullptr, 0);
}

struct SoundStates {
    StateCost playing, paused, stopped, noDisc;
};

// The player with sound: playing, paused (space), stopped (C: cued at the
// track's start, the drive holding) and with no disc.
SoundStates playerWithSound(const std::string& binary, const SoundServer& server, const std::string& cue,
                            double seconds)
{
    SoundStates s;
    {
        PtyPlayer player(binary, {"--no-lookup", "--disc", cue});
        player.drain(15s);
        if (!player.alive())
            return s;
        const auto pass = [&](Clock::duration d) { player.drain(d); };
        s.playing = costOver(player.pid(), server.pid(), seconds, pass);
        player.send(" ");
        player.drain(2s);
        s.paused = costOver(player.pid(), server.pid(), seconds, pass);
        player.send(" ");
        player.drain(2s);
        player.send("C");
        player.drain(2s);
        s.stopped = costOver(player.pid(), server.pid(), seconds, pass);
    }
    PtyPlayer empty(binary, {"--no-disc"});
    empty.drain(15s);
    if (empty.alive())
        s.noDisc = costOver(empty.pid(), server.pid(), seconds, [&](Clock::duration d) { empty.drain(d); });
    return s;
}

// mpv playing the file, paused, and stopped (idle), driven through its IPC socket.
SoundStates mpvWithSound(const SoundServer& server, const std::string& wav, const std::string& dir, double seconds)
{
    SoundStates s;
    const char* binary = "/usr/bin/mpv";
    if (access(binary, X_OK) != 0)
        return s;
    const std::string ipc = dir + "/mpv.sock";
    const pid_t mpv = fork();
    if (mpv == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(binary, binary, "--no-config", "--no-video", "--idle=yes", "--ao=pulse", "--no-terminal",
              ("--input-ipc-server=" + ipc).c_str(), wav.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto say = [&](const std::string& command) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ipc.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string line = command + "\n";
            [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
            std::this_thread::sleep_for(100ms);
        }
        close(fd);
    };
    const auto pass = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    std::this_thread::sleep_for(3s);
    s.playing = costOver(mpv, server.pid(), seconds, pass);
    say(R"({"command":["set_property","pause",true]})");
    std::this_thread::sleep_for(2s);
    s.paused = costOver(mpv, server.pid(), seconds, pass);
    say(R"({"command":["stop"]})");
    std::this_thread::sleep_for(2s);
    s.stopped = costOver(mpv, server.pid(), seconds, pass);
    kill(mpv, SIGKILL);
    waitpid(mpv, nullptr, 0);
    return s;
}

// cmus on a pty of its own playing the file, paused and stopped, driven by cmus-remote.
// With `beside` (the player, playing on the same server), its cost is taken
// over the same seconds as cmus's playing, into `besideCost`: the ratio of the
// two is then free of what the rest of the machine does meanwhile.
SoundStates cmusWithSound(const SoundServer& server, const std::string& wav, const std::string& dir, double seconds,
                          PtyPlayer* beside = nullptr, StateCost* besideCost = nullptr)
{
    SoundStates s;
    const char* binary = "/usr/bin/cmus";
    const std::string remote = "/usr/bin/cmus-remote";
    if (access(binary, X_OK) != 0 || access(remote.c_str(), X_OK) != 0)
        return s;
    const std::string home = dir + "/cmus";
    std::filesystem::create_directories(home);
    const std::string sock = home + "/socket";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    {
        PtyPlayer cmus(binary, {"--listen", sock});
        cmus.drain(2s);
        cmus.send("\r");  // past a complaint about the desktop bus, where there is none
        cmus.drain(1s);
        const auto say = [&](const std::vector<std::string>& args) {
            std::vector<std::string> all{remote, "--server", sock};
            all.insert(all.end(), args.begin(), args.end());
            runQuietly(all);
        };
        say({"-C", "set output_plugin=pulse"});
        say({"-f", wav});
        const auto pass = [&](Clock::duration d) { cmus.drain(d); };
        cmus.drain(3s);
        if (beside && besideCost) {
            // Both drained in turn, in small steps, over the same seconds.
            const auto both = [&](Clock::duration d) {
                const auto end = Clock::now() + d;
                while (Clock::now() < end) {
                    cmus.drain(50ms);
                    beside->drain(50ms);
                }
            };
            const ThreadsCost a = threadsCostOf(beside->pid());
            const auto t0 = Clock::now();
            s.playing = costOver(cmus.pid(), server.pid(), seconds, both);
            const double wall = secondsSince(t0);
            const ThreadsCost b = threadsCostOf(beside->pid());
            *besideCost = {true, (b.cpu - a.cpu) / wall, static_cast<double>(b.wakeups - a.wakeups) / wall, 0, 0};
        } else {
            s.playing = costOver(cmus.pid(), server.pid(), seconds, pass);
        }
        say({"-u"});
        cmus.drain(2s);
        s.paused = costOver(cmus.pid(), server.pid(), seconds, pass);
        say({"-s"});
        cmus.drain(2s);
        s.stopped = costOver(cmus.pid(), server.pid(), seconds, pass);
    }
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return s;
}

// The figures with sound, one line a state, and PASS or MISS against the
// targets: playing, the player's CPU no more than cmus's (the two playing at
// once, over the same seconds) and no more wake-ups a second than cmus (at
// most 100), the server's cost no more than with cmus; holding, stopped and
// with no disc, no more than 0.15 % of a core and 15 wake-ups a second.
bool reportWithSound(const std::string& binary, double seconds)
{
    char dir[] = "/tmp/zemo_bench_sound_XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string folder = dir;
    SoundServer server(folder + "/server");
    if (!server.up()) {
        std::printf("(with sound: no PulseAudio server could be started here; not measured)\n");
        std::filesystem::remove_all(folder);
        return true;
    }
    const std::string wav = folder + "/tone.wav", cue = folder + "/tone.cue";
    writeToneDisc(wav, cue);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    const SoundStates player = playerWithSound(binary, server, cue, seconds);
    // The player and cmus playing at once, each measured over the same seconds.
    StateCost playerBeside, cmusBeside;
    {
        PtyPlayer beside(binary, {"--no-lookup", "--disc", cue});
        beside.drain(15s);
        if (beside.alive())
            cmusBeside = cmusWithSound(server, wav, folder, seconds, &beside, &playerBeside).playing;
    }
    const SoundStates cmus = cmusWithSound(server, wav, folder, seconds);
    const SoundStates mpv = mpvWithSound(server, wav, folder, seconds);
    unsetenv("PULSE_SERVER");
    std::filesystem::remove_all(folder);

    std::printf("\nWith sound (a private PulseAudio, null sink): %% of a core and wake-ups a second, all threads\n");
    std::printf("%-10s %-24s %-24s %-24s %s\n", "", "the player", "cmus", "mpv", "");
    const auto cell = [](const StateCost& c, bool server) {
        char text[64];
        if (!c.measured)
            std::snprintf(text, sizeof text, "-");
        else if (server)
            std::snprintf(text, sizeof text, "server %.2f%% %5.0f/s", c.serverCpu * 100, c.serverWakeups);
        else
            std::snprintf(text, sizeof text, "%.3f%% %5.0f/s", c.cpu * 100, c.wakeups);
        return std::string(text);
    };
    const struct {
        const char* name;
        const StateCost &p, &c, &m;
    } rows[] = {{"playing", player.playing, cmus.playing, mpv.playing},
                {"paused", player.paused, cmus.paused, mpv.paused},
                {"stopped", player.stopped, cmus.stopped, mpv.stopped},
                {"no disc", player.noDisc, cmus.stopped, mpv.stopped}};
    for (const auto& r : rows) {
        std::printf("%-10s %-24s %-24s %-24s\n", r.name, cell(r.p, false).c_str(), cell(r.c, false).c_str(),
                    cell(r.m, false).c_str());
        std::printf("%-10s %-24s %-24s %-24s\n", "", cell(r.p, true).c_str(), cell(r.c, true).c_str(),
                    cell(r.m, true).c_str());
    }
    if (!player.playing.measured) {
        std::printf("(the player with sound ended during its start-up)\n");
        return false;
    }
    bool all = true;
    if (playerBeside.measured && cmusBeside.measured && cmusBeside.cpu > 0) {
        std::printf("(playing at once, in the same %.0f seconds: the player %.3f%% %.0f/s, cmus %.3f%% %.0f/s; "
                    "the player's CPU is %.2f times cmus's)\n",
                    seconds, playerBeside.cpu * 100, playerBeside.wakeups, cmusBeside.cpu * 100, cmusBeside.wakeups,
                    playerBeside.cpu / cmusBeside.cpu);
        all &= report({"with sound, playing at once with cmus: CPU over cmus's", playerBeside.cpu * 100,
                       cmusBeside.cpu * 100, "%"});
    }
    if (cmus.playing.measured && cmus.playing.cpu > 0)
        std::printf("(playing, one after the other, the player's CPU is %.2f times cmus's)\n",
                    player.playing.cpu / cmus.playing.cpu);
    // The wake-ups against cmus's in the same seconds too, where both played at once.
    const bool atOnce = playerBeside.measured && cmusBeside.measured;
    const double cmusWakeups = atOnce ? cmusBeside.wakeups : cmus.playing.measured ? cmus.playing.wakeups : 100.0;
    all &= report({"with sound, playing: wake-ups, all threads (cmus's, at most 100)",
                   atOnce ? playerBeside.wakeups : player.playing.wakeups, std::min(100.0, cmusWakeups), "/s"});
    if (cmus.playing.measured)
        all &= report({"with sound, playing: the server's CPU (cmus's)", player.playing.serverCpu * 100,
                       cmus.playing.serverCpu * 100, "%"});
    for (const auto& [name, c] : {std::pair<const char*, StateCost>{"paused", player.paused},
                                  {"stopped", player.stopped},
                                  {"no disc", player.noDisc}}) {
        all &= report({std::string("with sound, ") + name + ": CPU", c.cpu * 100, 0.15, "%"});
        all &= report({std::string("with sound, ") + name + ": wake-ups, all threads", c.wakeups, 15, "/s"});
    }
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string binary = ZEMO_BINARY;
    double seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--binary")
            binary = argv[i + 1];
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
    }
    if (binary.empty() || access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: %s --binary PATH-TO-zemotra [--seconds N]\n", argv[0]);
        return 2;
    }

    const std::string loadAtStart = loadAverage();
    PtyPlayer player(binary, {"--no-audio"});

    // Start-up: calibration, drive search, disc set-up; then it plays.
    player.drain(15s);
    if (!player.alive()) {
        std::fprintf(stderr, "the player ended during its start-up\n");
        return 2;
    }
    const Wakeful playingWakeful = sampleWithWakeUps(player, seconds);
    const Sample& playing = playingWakeful.cpu;
    const double bareShare = bareSleepShare(playing.sleepsPerSecond, seconds);
    KeyTimes keys;
    measureLatency(player, true, 200, keys.playing, keys.missed);

    player.send(" ");
    player.drain(2s);
    const Wakeful pausedWakeful = sampleWithWakeUps(player, seconds);
    const Sample& paused = pausedWakeful.cpu;
    measureLatency(player, false, 200, keys.paused, keys.missed);
    measureStoppedLatency(player, keys);

    const long playerPeakKb = player.peakKb();
    if (!measureNoDiscLatency(binary, keys))
        return 2;

    // No drive powered: two passes over four drive numbers, then the prompt.
    // ("Press" is what the prompt adds to the "Checking Drive" it replaces.)
    PtyPlayer prompt(binary, {"--no-audio", "--drives", "none", "--card-drives", "4"});
    if (!prompt.waitForText("Press", 60s)) {
        std::fprintf(stderr, "the power-on prompt never came\n");
        return 2;
    }
    prompt.drain(1s);
    const Sample atPrompt = sampleCpu(prompt, std::min(seconds, 10.0));
    const long peakKb = std::max(playerPeakKb, prompt.peakKb());

    // One hour of virtual play, headless: five runs, the fastest against the
    // target. On a shared machine other work only ever adds to a run's wall
    // time (the same binary at the same moment takes twice as long on one core
    // as on another), so the fastest run is the nearest to the program's own
    // cost; the median is printed beside it.
    char dir[] = "/tmp/zemo_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string script = std::string(dir) + "/hour.txt";
    std::ofstream(script) << "wait 3600\n";
    std::vector<double> hourWalls;
    long hourPeakKb = 0;
    constexpr int hourRuns = 5;
    for (int run = 0; run < hourRuns; ++run) {
        const auto t0 = Clock::now();
        const pid_t hour = fork();
        if (hour == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(binary.c_str(), binary.c_str(), "--headless", "--script", script.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(hour, &status, 0, &usage);
        hourWalls.push_back(secondsSince(t0));
        hourPeakKb = std::max(hourPeakKb, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the headless hour failed (status %d)\n", status);
            std::remove(script.c_str());
            rmdir(dir);
            return 2;
        }
    }
    const std::optional<double> hourInstructions = instructionsOf(binary, script);
    std::remove(script.c_str());
    rmdir(dir);
    const double hourWall = *std::min_element(hourWalls.begin(), hourWalls.end());

    const std::optional<double> busCost = mprisCost(binary, seconds);
    if (!busCost)
        std::fprintf(stderr, "the player joined no session bus of the benchmark's own (dbus-daemon missing?)\n");
    const std::optional<LookupCost> namesCost = lookupCost(binary, seconds);
    if (!namesCost)
        std::fprintf(stderr, "the player's looked-up names did not come from its cache\n");
    const DrivePath drivePath = measureDrivePath(binary, seconds);
    if (!drivePath.ran) {
        std::fprintf(stderr, "the CD drive's way could not be measured\n");
        return 2;
    }
    const CdromLead& lead = drivePath.lead;
    // The window, on a virtual X server of the benchmark's own.
    std::optional<double> windowPlaying;
    std::optional<double> windowPaused;
    std::vector<double> windowLatencies;
    int windowMissed = 0;
    long windowPeakKb = 0;
    std::string windowSkipped;
    {
        const zemo::testing::VirtualDisplay display(1024, 768);
        if (!display.ok()) {
            windowSkipped = display.why();
        } else {
            WindowPlayer window(display, binary);
            if (!window.ready()) {
                windowSkipped = "the window did not open";
            } else {
                std::this_thread::sleep_for(15s);
                const auto cpuShare = [&window](double span) {
                    const double cpu0 = window.cpuSeconds();
                    const auto t0 = Clock::now();
                    std::this_thread::sleep_for(std::chrono::duration<double>(span));
                    return (window.cpuSeconds() - cpu0) / secondsSince(t0);
                };
                windowPlaying = cpuShare(seconds);
                measureWindowLatency(window, true, 80, windowLatencies, windowMissed);
                window.press(XK_space);
                std::this_thread::sleep_for(2s);
                windowPaused = cpuShare(seconds);
                measureWindowLatency(window, false, 200, windowLatencies, windowMissed);
                windowPeakKb = window.peakKb();
            }
        }
    }

    bool all = true;
    all &= report({"CPU share of one core, playing (pty)", playing.share * 100, 1.0, "%"});
    all &= report({"CPU share of one core, paused (pty)", paused.share * 100, 1.0, "%"});
    all &= report({"CPU share of one core, power-on prompt (pty)", atPrompt.share * 100, 1.0, "%"});
    all &= report({"wake-ups a second, all threads, playing (pty)", playingWakeful.wakeUpsPerSecond, 150, "/s"});
    all &= report({"wake-ups a second, all threads, paused (pty)", pausedWakeful.wakeUpsPerSecond, 15, "/s"});
    all &= reportKeyTimes(keys);
    all &= report({"bytes to the terminal per second of play", playing.bytesPerSecond / 1024, 1.0, "KB/s"});
    all &= report({"peak memory, player in the pty", static_cast<double>(peakKb) / 1024, 16.0, "MB"});
    all &= report({"peak memory, headless hour", static_cast<double>(hourPeakKb) / 1024, 16.0, "MB"});
    all &= report({"one hour of virtual play, fastest of five", hourWall, 0.5, "s"});
    all &= report({"CPU share playing, MPRIS on beyond off (pty)", busCost ? *busCost * 100 : 100.0, 0.2, "%"});
    all &= report({"CPU share playing, names looked up beyond off", namesCost ? namesCost->share * 100 : 100.0, 0.2, "%"});
    all &= report({"wake-ups a second, names looked up beyond off", namesCost ? namesCost->wakeUps : 100.0, 2, "/s"});
    if (hourInstructions)
        all &= report({"one hour of virtual play, instructions (callgrind)", *hourInstructions / 1e9, 2.4, "G"});
    else
        std::printf("(valgrind is not installed: the hour's instructions are not counted)\n");
    all &= report({"CPU share over the image's own, CD drive way",
                   (drivePath.driveShare - drivePath.imageShare) * 100, 0.5, "%"});
    all &= report({"sectors late for a live sink, CD drive way", static_cast<double>(lead.late), 0, ""});
    if (windowPlaying) {
        all &= report({"CPU share of one core, playing (window, Xvfb)", *windowPlaying * 100, 2.0, "%"});
        all &= report({"CPU share of one core, paused (window, Xvfb)", *windowPaused * 100, 2.0, "%"});
        all &= report({"key to changed pixels, median (window)", percentile(windowLatencies, 0.5) * 1000, 16.0, "ms"});
        all &= report({"key to changed pixels, p99 (window)", percentile(windowLatencies, 0.99) * 1000, 16.0, "ms"});
        all &= report({"key presses without a change of pixels", static_cast<double>(windowMissed), 0, ""});
        std::printf("(peak memory of the player in the window: %.1f MB, the desktop's libraries counted in)\n",
                    static_cast<double>(windowPeakKb) / 1024);
    } else {
        std::printf("(the window's figures were not taken: %s)\n", windowSkipped.c_str());
    }
    std::printf("(the hour's runs:");
    for (const double wall : hourWalls)
        std::printf(" %.3f", wall);
    std::printf(" s; median %.3f s)\n", percentile(hourWalls, 0.5));
    std::printf("(playing, the player sleeps %.0f times a second, for the drive's answer to each command; a process\n"
                " doing nothing but sleep as often uses %.3f %% of a core on this machine)\n",
                playing.sleepsPerSecond, bareShare * 100);
    std::printf("(playing an image to a WAV file, all threads: %.3f %% of a core read directly, %.3f %% the CD drive's\n"
                " way; its read-ahead ran at least %.2f s and on average %.2f s before a live sink, %ld sectors given up on)\n",
                drivePath.imageShare * 100, drivePath.driveShare * 100, lead.leastSeconds, lead.meanSeconds, lead.failed);
    std::printf("(load average %s at the start, %s at the end: other work on the machine inflates the CPU figures)\n",
                loadAtStart.c_str(), loadAverage().c_str());
    all &= reportWithSound(binary, std::min(seconds, 10.0));
    return all ? 0 : 1;
}
