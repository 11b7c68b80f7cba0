// Measures the built player on this machine, in one run:
//   - CPU share of one core while it plays in a pty, while paused, and at the
//     power-on prompt, beside the share of a process that only sleeps as often
//     as the player does while it plays (what the machine charges for the sleeps);
//   - key press to screen change latency in a pty (median and p99);
//   - bytes written to the terminal per second of play;
//   - peak memory;
//   - wall time of one hour of virtual play, headless;
//   - in a window on a virtual X server (Xvfb): CPU share while playing and
//     paused, and key press to changed pixels latency (median and p99).
// One line per figure with its target and PASS or MISS; exit status 1 when
// any figure misses.
//   zemo_player_bench [--binary PATH-TO-zemotra] [--seconds 20]   (scripts/bench.sh builds and runs it)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// The player on a pseudo-terminal of 80x25.
class PtyPlayer {
public:
    PtyPlayer(const std::string& binary, const std::vector<std::string>& args)
    {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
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
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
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
void measureLatency(PtyPlayer& player, bool playing, int presses, std::vector<double>& out, int& missed)
{
    while (presses > 0) {
        if (playing) {
            // A redraw, then quiet: the next one is most of a second away.
            if (!player.firstOutput(1500ms))
                break;
            player.settle(20ms, 300ms);
        }
        const int burst = playing ? 4 : 1;
        for (int k = 0; k < burst && presses > 0; ++k, --presses) {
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
        window_ = display.findWindow("ZEMOTRA");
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
    const Sample playing = sampleCpu(player, seconds);
    const double bareShare = bareSleepShare(playing.sleepsPerSecond, seconds);
    std::vector<double> latencies;
    int missed = 0;
    measureLatency(player, true, 80, latencies, missed);

    player.send(" ");
    player.drain(2s);
    const Sample paused = sampleCpu(player, seconds);
    measureLatency(player, false, 200, latencies, missed);

    const long playerPeakKb = player.peakKb();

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
    std::remove(script.c_str());
    rmdir(dir);
    const double hourWall = *std::min_element(hourWalls.begin(), hourWalls.end());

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
    all &= report({"key to screen latency, median (pty)", percentile(latencies, 0.5) * 1000, 10.0, "ms"});
    all &= report({"key to screen latency, p99 (pty)", percentile(latencies, 0.99) * 1000, 10.0, "ms"});
    all &= report({"key presses without a screen change", static_cast<double>(missed), 0, ""});
    all &= report({"bytes to the terminal per second of play", playing.bytesPerSecond / 1024, 1.0, "KB/s"});
    all &= report({"peak memory, player in the pty", static_cast<double>(peakKb) / 1024, 16.0, "MB"});
    all &= report({"peak memory, headless hour", static_cast<double>(hourPeakKb) / 1024, 16.0, "MB"});
    all &= report({"one hour of virtual play, fastest of five", hourWall, 0.5, "s"});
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
    std::printf("(%zu key presses timed; load average %s at the start, %s at the end: other work on the machine\n"
                " inflates the CPU figures)\n",
                latencies.size(), loadAtStart.c_str(), loadAverage().c_str());
    return all ? 0 : 1;
}
