// The built program on a pseudo-terminal of 80x25, left by each way out: the
// exit keys, the sign-off screen, Ctrl-C, and every signal whose default
// action ends a program (SIGTERM, SIGHUP, a crash signal, SIGPIPE, SIGALRM...).
// Each must give the terminal back as it found it: its modes, the cursor shown,
// the colours and the palette reset.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/pty.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How the program is made to end.
struct WayOut {
    const char* name;
    std::vector<std::string> args;  // besides --no-audio and --trace
    const char* readyWhen;          // text in the trace (or, with '!', on the terminal) before acting
    const char* keys;               // sent to the terminal ("" for none)
    int signal;                     // sent to the program (0 for none)
    const char* thenWaitFor;        // terminal text after which `lastKey` goes
    const char* lastKey;
    int exitStatus;                 // -1 when a signal ends it
};

struct Running : testing::PtyProgram {
    const WayOut* way = nullptr;
    std::size_t actedAt = 0;  // how much had been drawn when the way out was taken
    int stage = 0;            // 0 starting, 1 way out taken, 2 last key sent, 3 ended
};

void start(Running& r, const WayOut& way)
{
    r.way = &way;
    ASSERT_TRUE(r.open());
    ASSERT_EQ(tcgetattr(r.slave, &r.before), 0);
    std::vector<std::string> args{"--no-audio"};
    args.insert(args.end(), way.args.begin(), way.args.end());
    // A sanitizer's report of the crash signal comes after the restore: plain, so it sets no colours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    r.run(args, {
                    // No session bus: the desktop's bus stays out of these runs.
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (r.dir / "no-bus").string()},
                    {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "color=never"},
                });
}

// Reads what every program has drawn, for a while.
void pump(std::vector<Running>& all, std::chrono::milliseconds span)
{
    const auto until = Clock::now() + span;
    do
        for (auto& r : all)
            r.read(std::chrono::milliseconds(1));
    while (Clock::now() < until);
}

bool ready(const Running& r)
{
    const std::string want = r.way->readyWhen;
    if (!want.empty() && want[0] == '!')
        return r.seen.find(want.substr(1)) != std::string::npos;
    return r.trace().find(want) != std::string::npos;
}

// Moves each program on to its next stage once it is ready for it.
void step(Running& r)
{
    const WayOut& w = *r.way;
    if (r.stage == 0 && ready(r)) {
        r.actedAt = r.seen.size();
        if (*w.keys)
            r.send(w.keys);
        if (w.signal)
            kill(r.pid, w.signal);
        r.stage = *w.lastKey ? 1 : 2;
    } else if (r.stage == 1 && r.seen.find(w.thenWaitFor, r.actedAt) != std::string::npos) {
        r.send(w.lastKey);
        r.stage = 2;
    }
    if (r.stage < 3 && r.pid > 0 && waitpid(r.pid, &r.status, WNOHANG) == r.pid) {
        r.pid = -1;
        r.stage = 3;
    }
}

// Whether an SGR sequence (ESC [ ... m) that sets a colour comes after `from`.
bool coloursSetAfter(const std::string& s, std::size_t from)
{
    for (std::size_t at = s.find("\x1b[", from); at != std::string::npos; at = s.find("\x1b[", at + 2)) {
        std::size_t end = at + 2;
        while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == ';'))
            ++end;
        if (end < s.size() && s[end] == 'm') {
            const std::string params = s.substr(at + 2, end - at - 2);
            if (!params.empty() && params != "0")
                return true;
        }
    }
    return false;
}

bool sameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(ProgramPty, EveryWayOutGivesTheTerminalBack)
{
    // Play has begun once the main loop has read the drive playing: a key typed
    // earlier, while the play command waits on the drive, is drained with it.
    const char* playing = " cmd 60 -> 04";
    const WayOut ways[] = {
        {"Q while playing", {}, playing, "Q", 0, "", "", 0},
        {"F2 while playing", {}, playing, "\x1bOQ", 0, "", "", 0},
        {"Esc, then a key at the sign-off", {}, playing, "\x1b", 0, "Enjoy...", "x", 0},
        {"no card: N, then a key at the sign-off", {"--card", "none"}, "!Retry? (Y/N)", "n", 0, "Enjoy...", "x", 0},
        {"Ctrl-C", {}, playing, "\x03", 0, "", "", -1},
        {"SIGTERM", {}, playing, "", SIGTERM, "", "", -1},
        {"SIGHUP", {}, playing, "", SIGHUP, "", "", -1},
        {"SIGSEGV", {}, playing, "", SIGSEGV, "", "", -1},
        // Every other signal whose default action ends the program.
        {"SIGALRM", {}, playing, "", SIGALRM, "", "", -1},
        {"SIGUSR1", {}, playing, "", SIGUSR1, "", "", -1},
        {"SIGUSR2", {}, playing, "", SIGUSR2, "", "", -1},
        {"SIGPIPE", {}, playing, "", SIGPIPE, "", "", -1},
        {"SIGXCPU", {}, playing, "", SIGXCPU, "", "", -1},
        {"SIGXFSZ", {}, playing, "", SIGXFSZ, "", "", -1},
        {"SIGVTALRM", {}, playing, "", SIGVTALRM, "", "", -1},
        {"SIGPROF", {}, playing, "", SIGPROF, "", "", -1},
        {"SIGSYS", {}, playing, "", SIGSYS, "", "", -1},
        {"SIGSTKFLT", {}, playing, "", SIGSTKFLT, "", "", -1},
        {"SIGPWR", {}, playing, "", SIGPWR, "", "", -1},
        {"SIGIO", {}, playing, "", SIGIO, "", "", -1},
        {"SIGQUIT", {}, playing, "", SIGQUIT, "", "", -1},
        {"SIGABRT", {}, playing, "", SIGABRT, "", "", -1},
    };
    const int signalOf[] = {0, 0, 0, 0, SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE,
                            SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS, SIGSTKFLT, SIGPWR, SIGIO, SIGQUIT, SIGABRT};
    static_assert(std::size(signalOf) == std::size(ways));

    std::vector<Running> all(std::size(ways));
    for (std::size_t i = 0; i < all.size(); ++i)
        start(all[i], ways[i]);
    // All together, so the wait for play is paid once.
    const auto until = Clock::now() + std::chrono::seconds(60);
    bool running = true;
    while (running && Clock::now() < until) {
        pump(all, std::chrono::milliseconds(50));
        running = false;
        for (auto& r : all) {
            step(r);
            running = running || r.stage < 3;
        }
    }
    pump(all, std::chrono::milliseconds(100));  // what they wrote last

    for (std::size_t i = 0; i < all.size(); ++i) {
        const Running& r = all[i];
        SCOPED_TRACE(r.way->name);
        ASSERT_EQ(r.stage, 3) << "still running; drawn " << r.seen.size() << " bytes";
        if (r.way->exitStatus >= 0) {
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == r.way->exitStatus) << r.status;
        } else {
            // (under a sanitizer, its report ends a SIGSEGV: with an exit status, or by abort)
            const bool sanitizerEnd = (signalOf[i] == SIGSEGV || signalOf[i] == SIGABRT) &&
                                      ((WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0) ||
                                       (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT));
            EXPECT_TRUE((WIFSIGNALED(r.status) && WTERMSIG(r.status) == signalOf[i]) || sanitizerEnd) << r.status;
        }
        termios after{};
        ASSERT_EQ(tcgetattr(r.slave, &after), 0);
        EXPECT_TRUE(sameModes(r.before, after));
        const std::string& s = r.seen;
        // The cursor is hidden while the player runs and shown again at the end.
        const auto hidden = s.rfind("\x1b[?25l");
        const auto shown = s.rfind("\x1b[?25h");
        ASSERT_NE(hidden, std::string::npos);
        ASSERT_NE(shown, std::string::npos);
        EXPECT_GT(shown, hidden);
        EXPECT_GE(shown, r.actedAt);
        // The attributes are reset, and no colour is set after that.
        const auto reset = s.rfind("\x1b(B\x1b[m");
        ASSERT_NE(reset, std::string::npos);
        EXPECT_GE(reset, r.actedAt);
        EXPECT_FALSE(coloursSetAfter(s, reset + 1));
        // The title the player set gives way to the terminal's own again.
        const auto titleSet = s.rfind("\x1b]2;");
        ASSERT_NE(titleSet, std::string::npos);
        const auto titleBack = s.rfind("\x1b[23;2t");
        ASSERT_NE(titleBack, std::string::npos);
        EXPECT_GT(titleBack, titleSet);
        // A palette the player set is handed back.
        const auto paletteSet = s.rfind("\x1b]4;");
        if (paletteSet != std::string::npos) {
            const auto paletteBack = s.rfind("\x1b]104");
            ASSERT_NE(paletteBack, std::string::npos);
            EXPECT_GT(paletteBack, paletteSet);
        }
    }
    // The exit keys acted as commands: F2 stopped the drive, Q did not.
    EXPECT_EQ(all[0].trace().find(" cmd 12"), std::string::npos);
    EXPECT_NE(all[1].trace().find(" cmd 12"), std::string::npos);
}

}  // namespace
}  // namespace zemo
