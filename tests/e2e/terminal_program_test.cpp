// The built program on a pseudo-terminal, read through a small terminal of
// the tests' own: the page on 24 rows as a headless run shows it, the notice
// of a terminal too small, an Esc typed while a command is busy, Ctrl-Z
// started directly and under a shell, the Linux console's palette, a locale
// without UTF-8, a pasted megabyte, and what the machine had to say once the
// terminal is back, and an ALSA device that stalls.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/rig.h"
#include "emulator/images_test.h"
#include "emulator/sound_rig.h"
#include "support/pty.h"
#include "support/sanitizers.h"
#include "support/trace.h"
#include "support/vt_screen.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr bool sanitized = test::addressSanitized || test::threadSanitized;

// How the program is started on its terminal: as the terminal's own first
// process (a terminal multiplexer starts it so, in a session of its own: its
// process group is orphaned, and the kernel stops none of it), or as a job
// of a shell with job control (its own process group, in the foreground).
enum class Start { direct, underShell };

// The built program on a pseudo-terminal of rows x columns, read through the
// tests' terminal, in the C.UTF-8 locale; the desktop's media bus is another test's.
struct PtyProgram : testing::PtyProgram {
    pid_t player = -1;  // the program itself: the child, or the job of the shell the child is

    PtyProgram(int rows, int columns, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, rlim_t fileSizeLimit = RLIM_INFINITY,
               Start start = Start::direct)
        : testing::PtyProgram("term", rows, columns)
    {
        vt.emplace(rows, columns);
        std::map<std::string, std::string> all{{"LANG", ""}, {"LC_CTYPE", ""}, {"LC_ALL", "C.UTF-8"}};
        for (const auto& [name, value] : env)
            all[name] = value;
        std::vector<std::string> options{"--no-mpris"};
        options.insert(options.end(), args.begin(), args.end());
        const auto limits = [fileSizeLimit] {
            if (fileSizeLimit != RLIM_INFINITY) {
                rlimit size{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &size);
            }
        };
        if (start == Start::direct) {
            run(options, all, limits);
            player = pid;
            return;
        }
        // The shell: the program in a process group of its own, in the
        // foreground; the shell waits for its end, as for a job's.
        std::vector<std::string> command{ZEMO_BINARY, "--trace", "t.txt"};
        command.insert(command.end(), options.begin(), options.end());
        int told[2] = {-1, -1};
        if (pipe2(told, O_CLOEXEC) != 0)
            return;
        Pty::start([&] {
            limits();
            if (chdir(dir.c_str()) != 0)
                _exit(97);
            unsetenv("ZEMO");
            for (const auto& [name, value] : all) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                ::signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(STDIN_FILENO, getpid());
                ::signal(SIGTTOU, SIG_DFL);
                testing::execArgs(command);
                _exit(98);
            }
            setpgid(job, job);
            [[maybe_unused]] const ssize_t n = ::write(told[1], &job, sizeof job);
            int jobStatus = 0;
            while (waitpid(job, &jobStatus, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(jobStatus) ? WEXITSTATUS(jobStatus) : 128 + WTERMSIG(jobStatus));
        });
        close(told[1]);
        if (::read(told[0], &player, sizeof player) != sizeof player)
            player = -1;
        close(told[0]);
    }
    ~PtyProgram()
    {
        if (player > 0 && player != pid && pid > 0)
            kill(player, SIGKILL);
    }
    // Peak resident memory in kB (VmHWM), or -1.
    long peakKb() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }
};

// The attribute a cell of the test terminal shows, in the PC's colour order.
int attributeOf(const test::VtCell& c)
{
    static constexpr int pcOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // the terminal's order to the PC's (and back)
    const int fg = pcOrder[c.fg & 7] + (c.fg & 8);
    return fg | (pcOrder[c.bg & 7] << 4) | (c.blink ? 0x80 : 0);
}

std::vector<std::string> linesOf(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Rows 1 to `rows` of the test terminal against the rows of a headless dump
// of the screen and its attributes; "" when they are the same cell for cell.
std::string differences(const test::VtScreen& vt, int rows, const std::string& screen, const std::string& attrs)
{
    const auto text = linesOf(screen);
    const auto attr = linesOf(attrs);
    std::string diff;
    for (int r = 1; r <= rows && diff.empty(); ++r) {
        if (vt.row(r) != text[static_cast<std::size_t>(r - 1)])
            diff = "row " + std::to_string(r) + " shows\n" + vt.row(r) + "\nnot\n" + text[static_cast<std::size_t>(r - 1)];
        for (int c = 1; c <= 80 && diff.empty(); ++c) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", attributeOf(vt.at(r, c)));
            if (attr[static_cast<std::size_t>(r - 1)].substr(static_cast<std::size_t>(2 * (c - 1)), 2) != hex)
                diff = "row " + std::to_string(r) + " column " + std::to_string(c) + " has attribute " + hex + ", not " +
                       attr[static_cast<std::size_t>(r - 1)].substr(static_cast<std::size_t>(2 * (c - 1)), 2);
        }
    }
    return diff;
}

// The screens a headless run with these options shows over its first seconds.
std::vector<std::pair<std::string, std::string>> headlessScreens(const std::vector<std::string>& args, int seconds)
{
    std::vector<std::pair<std::string, std::string>> screens;
    Rig rig(args);
    for (int tenth = 1; tenth <= seconds * 10; ++tenth)
        rig.line("wait 0.1").check([&](Rig& r) { screens.emplace_back(r.screenText(), r.attrsText()); });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    return screens;
}

TEST(TerminalProgram, TwentyFourRowsShowThePageAsAHeadlessRunDoes)
{
    const std::vector<std::string> machine{"--no-disc"};
    const auto screens = headlessScreens(machine, 12);
    ASSERT_FALSE(screens.empty());
    PtyProgram p(24, 80, {"--no-disc", "--no-audio"});
    ASSERT_GT(p.pid, 0);
    std::string lastDiff = "nothing drawn";
    const bool same = p.waitUntil([&] {
        for (const auto& [screen, attrs] : screens) {
            lastDiff = differences(*p.vt, 24, screen, attrs);
            if (lastDiff.empty())
                return true;
        }
        return false;
    });
    EXPECT_TRUE(same) << lastDiff;
    EXPECT_EQ(p.vt->oddities(), "");
    // (Q is no key while the player asks for a disc.)
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.ended());
    EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << p.status;
}

TEST(TerminalProgram, ASmallTerminalGetsANoticeThatFitsAndTheGrownOneThePage)
{
    PtyProgram p(20, 60, {"--no-disc", "--no-audio"});
    ASSERT_GT(p.pid, 0);
    const std::string notice = "zemotra needs 80x24, not 60x20";
    const std::string row10 = std::string(15, ' ') + notice + std::string(15, ' ');
    EXPECT_TRUE(p.waitUntil([&] { return p.vt->row(10) == row10; })) << p.vt->row(10);
    p.pump(milliseconds(300));
    for (int r = 1; r <= 20; ++r) {
        if (r != 10) {
            EXPECT_EQ(p.vt->row(r), std::string(60, ' ')) << "row " << r << " holds only blanks";
        }
    }
    // Play goes on meanwhile; growing the terminal brings the page back.
    p.resize(24, 80);
    const std::string top = " ┌" + [] {
        std::string s;
        for (int i = 0; i < 76; ++i)
            s += "─";
        return s;
    }() + "┐ ";
    EXPECT_TRUE(p.waitUntil([&] { return p.vt->row(1) == top && p.vt->row(7).find("Track    Index") != std::string::npos; }))
        << p.vt->row(1);
    // Larger, it stands in the middle.
    p.resize(30, 100);
    EXPECT_TRUE(p.waitUntil([&] { return p.vt->row(3) == std::string(10, ' ') + top + std::string(10, ' '); }))
        << p.vt->row(3);
    // (Q is no key while the player asks for a disc.)
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.ended());
    EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << p.status;
}

// An Esc typed while a command keeps the player busy is drained with the
// keys typed ahead when the command ends, as the PC's keyboard buffer would
// have it: it must not sign the program off afterwards.
TEST(TerminalProgram, AnEscTypedWhileACommandIsBusyIsDrained)
{
    PtyProgram p(25, 80, {"--no-audio"});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
    const std::size_t mark = p.trace().size();
    p.send(" ");  // pause
    ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 08", mark); })) << "never paused";
    p.pump(milliseconds(100));
    const std::size_t released = p.trace().size();
    p.send(" ");  // release: the play command waits a second on the drive's busy bit
    p.pump(milliseconds(300));
    p.send("\x1b");
    p.pump(milliseconds(1500));
    EXPECT_TRUE(p.running()) << "it signed off";
    EXPECT_EQ(p.seen.find("Enjoy..."), std::string::npos) << "the sign-off screen";
    EXPECT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04", released); })) << "never played again";
    p.send("Q");
    ASSERT_TRUE(p.ended());
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
}

// A command's key and an Esc in one write, as tmux's send-keys or a fast
// typist gives them: the Esc has come by the time the command drains the
// keyboard (an ESC alone is a key once the rest of a sequence can no longer
// follow it), so it is drained with it, as a headless run with the same keys
// drains it. The player holds, on its main screen, and does not sign off.
TEST(TerminalProgram, AnEscTypedWithACommandsKeyIsDrainedWithIt)
{
    struct Case {
        const char* keys;   // in the script
        const char* bytes;  // from the terminal
        const char* code;   // the command it sends: the pause, the seek to the track's start
    };
    const Case cases[] = {{"Space Esc", " \x1b", "18"}, {"C Esc", "C\x1b", "10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig rig;
        std::size_t from = 0;
        PlayerState held;
        rig.line("wait 10").check([&](Rig& r) { from = r.trace().size(); });
        rig.line(std::string("key ") + c.keys).line("wait 2").check([&](Rig& r) { held = r.state(); });
        ASSERT_EQ(rig.run(), 0) << rig.error();
        const std::vector<std::string> headless = testing::commandsOf(rig.trace(), from);
        ASSERT_EQ(headless, std::vector<std::string>{c.code});
        ASSERT_EQ(held.paused, 1);

        PtyProgram p(25, 80, {"--no-audio"});
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
        p.pump(milliseconds(500));
        const std::size_t mark = p.trace().size();
        p.send(c.bytes);
        p.waitUntil([&] { return p.traceHas(" cmd 60 -> 08", mark) || !p.running(); });
        p.pump(milliseconds(1500));
        EXPECT_EQ(p.seen.find("Enjoy..."), std::string::npos) << "the sign-off screen";
        ASSERT_TRUE(p.running()) << "it signed off";
        EXPECT_TRUE(p.traceHas(" cmd 60 -> 08", mark)) << "it holds";
        EXPECT_NE(p.vt->row(7).find("Track    Index"), std::string::npos) << p.vt->row(7);
        EXPECT_EQ(testing::commandsOf(p.trace(), mark), headless);
        p.send("Q");
        ASSERT_TRUE(p.ended());
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
    }
}

// The state of a process as /proc shows it ('T' when stopped), or 0 once it has gone.
char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Whether the player's own modes hold: keys one by one, unechoed.
bool playersModes(int slave)
{
    termios now{};
    return tcgetattr(slave, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0;
}

bool sameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag
        && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Whether the cursor is shown by what the terminal was sent last.
bool cursorShown(const std::string& s)
{
    const auto shown = s.rfind("\x1b[?25h");
    const auto hidden = s.rfind("\x1b[?25l");
    return shown != std::string::npos && (hidden == std::string::npos || shown > hidden);
}

// Ctrl-Z under a shell with job control stops the player with the terminal
// given back, and the continue gives the player the terminal and its page
// again. Started directly (by a terminal multiplexer), where the kernel
// stops none of it, the player takes the terminal back at once and plays on:
// it never goes on drawing on a terminal it has given back.
TEST(TerminalProgram, CtrlZNeverLeavesItDrawingOnTheTerminalItGaveBack)
{
    for (const Start start : {Start::direct, Start::underShell}) {
        SCOPED_TRACE(start == Start::direct ? "started directly" : "under a shell");
        PtyProgram p(25, 80, {"--no-audio"}, {}, RLIM_INFINITY, start);
        ASSERT_GT(p.player, 0);
        ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
        p.pump(milliseconds(300));
        const std::string title = p.vt->row(2);
        ASSERT_NE(title.find("ZEMOTRA Compact Disc Player"), std::string::npos) << title;
        p.send("\x1a");  // Ctrl-Z: SIGTSTP for the terminal's foreground
        if (start == Start::underShell) {
            ASSERT_TRUE(p.waitUntil([&] { return processState(p.player) == 'T'; }, milliseconds(5000))) << "not stopped";
            p.pump(milliseconds(200));
            termios stopped{};
            ASSERT_EQ(tcgetattr(p.slave, &stopped), 0);
            EXPECT_TRUE(sameModes(p.before, stopped)) << "the terminal's own modes, while stopped";
            EXPECT_TRUE(cursorShown(p.seen));
            kill(p.player, SIGCONT);
            ASSERT_TRUE(p.waitUntil([&] { return processState(p.player) != 'T'; }, milliseconds(5000)));
        }
        p.pump(milliseconds(1000));
        EXPECT_NE(processState(p.player), 'T');
        EXPECT_TRUE(playersModes(p.slave)) << "the terminal's own modes";
        EXPECT_FALSE(cursorShown(p.seen)) << "drawing with the cursor shown";
        EXPECT_EQ(p.vt->row(2), title) << "the page drawn whole again";
        // It plays on and ends as ever.
        p.send("Q");
        ASSERT_TRUE(p.ended());
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
        termios after{};
        ASSERT_EQ(tcgetattr(p.slave, &after), 0);
        EXPECT_TRUE(sameModes(p.before, after));
    }
}

TEST(TerminalProgram, TheLinuxConsoleGetsItsPaletteBackItsOwnWay)
{
    PtyProgram p(25, 80, {"--no-audio"}, {{"TERM", "linux"}});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.waitUntil([&] { return p.seen.find("\x1b]P") != std::string::npos && p.traceHas(" cmd 60 -> 04"); }));
    p.send("Q");
    ASSERT_TRUE(p.ended());
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
    const auto set = p.seen.rfind("\x1b]P");
    const auto reset = p.seen.rfind("\x1b]R");
    ASSERT_NE(reset, std::string::npos) << "the console's own palette reset";
    EXPECT_GT(reset, set);
    EXPECT_EQ(p.seen.find("\x1b]104"), std::string::npos) << "no xterm reset sent to the console";
    EXPECT_EQ(p.seen.find("\x1b]4;"), std::string::npos) << "no xterm colours sent to the console";
}

TEST(TerminalProgram, ALocaleWithoutUtf8GetsNothingButAscii)
{
    for (const char* locale : {"C", "POSIX"}) {
        SCOPED_TRACE(locale);
        PtyProgram p(25, 80, {"--no-disc", "--no-audio"}, {{"LC_ALL", ""}, {"LANG", locale}});
        ASSERT_GT(p.pid, 0);
        std::string top = " ┌";
        for (int i = 0; i < 76; ++i)
            top += "─";
        top += "┐ ";
        // The frames in the terminal's line-drawing set, the rest in ASCII.
        const std::string lamps = " │   ^     =     >    │<";
        EXPECT_TRUE(p.waitUntil([&] { return p.vt->row(1) == top && p.vt->row(19).rfind(lamps, 0) == 0; }))
            << p.vt->row(1) << "\n" << p.vt->row(19);
        EXPECT_EQ(p.vt->row(5), std::string(80, '#')) << "the minute bar";
        p.pump(milliseconds(500));
        kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.ended());
        EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << p.status;
        std::size_t high = 0;
        for (const char c : p.seen)
            high += static_cast<unsigned char>(c) > 127 ? 1 : 0;
        EXPECT_EQ(high, 0u) << "bytes above 127 sent to a terminal that cannot show them";
    }
}

// The names of what plays go to the title bar in what the terminal can show.
TEST(TerminalProgram, ATitleForATerminalWithoutUtf8IsAscii)
{
    test::TempDir disc;
    test::writeRaw(disc.file("one.bin"), test::noise(750, 7));
    disc.write("one.cue", "PERFORMER \"Mot\xc3\xb6rhead\"\nFILE \"one.bin\" BINARY\n TRACK 01 AUDIO\n"
                          "  TITLE \"Caf\xc3\xa9 \xe2\x99\xab\"\n  INDEX 01 00:00:00\n");
    PtyProgram p(25, 80, {"--no-audio", disc.file("one.cue")}, {{"LC_ALL", ""}, {"LANG", "C"}});
    ASSERT_GT(p.pid, 0);
    const std::string title = "\x1b]2;track 1/1: Caf? ? - Mot?rhead";
    EXPECT_TRUE(p.waitUntil([&] { return p.seen.find(title) != std::string::npos; })) << "the title, in ASCII";
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(p.ended());
    for (const char c : p.seen)
        ASSERT_LE(static_cast<unsigned char>(c), 127) << "a byte the terminal cannot show";
}

// Keys pasted while the player is busy are held up to what a keyboard holds;
// the rest cost nothing.
TEST(TerminalProgram, APastedMegabyteCostsNoMemory)
{
    PtyProgram p(25, 80, {"--no-audio"});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
    const std::size_t mark = p.trace().size();
    p.send("P");  // plays again: a second and more on the drive's busy bit, the keyboard unread
    const std::string paste(64 * 1024, 'J');
    const int flags = fcntl(p.master, F_GETFL);
    fcntl(p.master, F_SETFL, flags | O_NONBLOCK);
    std::size_t sent = 0;
    const std::size_t megabyte = 1024 * 1024;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (sent < megabyte && Clock::now() < until) {
        const std::size_t off = sent % paste.size();
        const ssize_t n = ::write(p.master, paste.data() + off, std::min(paste.size() - off, megabyte - sent));
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        p.read(milliseconds(1));
    }
    fcntl(p.master, F_SETFL, flags);
    EXPECT_EQ(sent, megabyte);
    ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04", mark); }));
    p.pump(milliseconds(1500));
    ASSERT_TRUE(p.running());
    const long peak = p.peakKb();
    if (!sanitized) {
        EXPECT_LE(peak, 16 * 1024) << "peak resident memory in kB";
    }
    // Still answering keys.
    p.send("Q");
    ASSERT_TRUE(p.ended());
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
}

// The trace grows to the file size limit while the player plays: the run
// ends at once, the terminal given back, with the one line and status 1.
TEST(TerminalProgram, ATraceThatCannotBeWrittenEndsTheRunAfterTheRestore)
{
    PtyProgram p(25, 80, {"--no-audio"}, {}, 64 * 1024);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.ended(milliseconds(60000))) << "still running";
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 1) << p.status;
    termios after{};
    ASSERT_EQ(tcgetattr(p.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, p.before.c_lflag);
    const auto shown = p.seen.rfind("\x1b[?25h");
    ASSERT_NE(shown, std::string::npos);
    EXPECT_NE(p.seen.find("zemotra: cannot write the trace \"t.txt\": it has reached the file size limit\r\n", shown),
              std::string::npos)
        << p.seen.substr(shown);
    EXPECT_EQ(fs::file_size(p.dir / "t.txt"), 64u * 1024u) << "written up to the limit";
}

// The player draws on the terminal's alternate screen, as full-screen
// terminal programs do: on every way out the shell's screen is back as it
// was, and what the machine had to say (no sound device here) comes below
// it, where it can be read after the program has gone.
TEST(TerminalProgram, TheMachinesNoticeIsSaidAgainOnceTheTerminalIsBack)
{
    for (const char* end : {"Q", "signal"}) {
        SCOPED_TRACE(end);
        PtyProgram p(25, 80, {}, {{"PULSE_SERVER", "unix:/nonexistent/zemo-no-sound"}});
        ASSERT_GT(p.pid, 0);
        p.vt->feed("$ cd music\r\n$ zemotra\r\n");  // the shell's screen, before the player's bytes
        ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
        p.pump(milliseconds(200));
        EXPECT_TRUE(p.vt->onAlternate());
        EXPECT_EQ(p.vt->row(2).find("zemotra"), std::string::npos) << "the page over the shell's screen";
        if (std::string(end) == "Q")
            p.send("Q");
        else
            kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.ended());
        const auto shown = p.seen.rfind("\x1b[?25h");
        ASSERT_NE(shown, std::string::npos);
        const auto notice = p.seen.find("zemotra: no sound device (", shown);
        EXPECT_NE(notice, std::string::npos) << p.seen.substr(shown);
        EXPECT_NE(p.seen.find(": playing on without sound\r\n", notice), std::string::npos);
        // The shell's lines as they were, the notice below them (said once
        // when it happened, before the page was drawn, and again at the end),
        // and nothing of the page.
        EXPECT_FALSE(p.vt->onAlternate());
        EXPECT_EQ(p.vt->row(1).rfind("$ cd music ", 0), 0u) << p.vt->row(1);
        EXPECT_EQ(p.vt->row(2).rfind("$ zemotra ", 0), 0u) << p.vt->row(2);
        EXPECT_EQ(p.vt->row(3).rfind("zemotra: no sound device (", 0), 0u) << p.vt->row(3);
        int last = 0;
        for (int r = 3; r <= 25; ++r) {
            const std::string row = p.vt->row(r);
            EXPECT_EQ(row.find("─"), std::string::npos) << "the page's frame on row " << r << ": " << row;
            EXPECT_EQ(row.find("Index"), std::string::npos) << "the page's readout on row " << r << ": " << row;
            if (row != std::string(80, ' '))
                last = r;
        }
        EXPECT_NE(p.vt->row(last).find("playing on without sound"), std::string::npos) << p.vt->row(last);
        EXPECT_EQ(p.vt->cursorRow(), last + 1);
        EXPECT_EQ(p.vt->oddities(), "");
    }
}

// ALSA's default device routed to a sound server of the test's own through
// the pulse plugin (the program's own way to that server closed), and the
// server stopped mid-play, as one stuck on a busy machine: its socket open,
// nothing answered. The readout goes on by the drive's clock once the device
// is given up, and Q ends the run within two seconds, whether it comes at
// once or later.
TEST(TerminalProgram, AStalledAlsaDeviceIsGivenUpAndQEndsTheRunAtOnce)
{
    test::PrivateServer server;
    if (!server.up()) {
        if (std::getenv("ZEMO_SOUND_TEST"))
            FAIL() << server.why;
        GTEST_SKIP() << server.why;
    }
    const std::string socket = std::getenv("PULSE_SERVER");
    test::TempDir alsa;
    alsa.write("asound.conf", "pcm.!default {\n    type pulse\n    server \"" + socket + "\"\n}\n");
    struct Case {
        const char* what;
        milliseconds stalled;  // before Q
    };
    for (const Case& c : {Case{"Q as the device stalls", milliseconds(200)},
                          Case{"Q once it has been given up", milliseconds(3000)}}) {
        SCOPED_TRACE(c.what);
        PtyProgram p(25, 80, {},
                     {{"PULSE_SERVER", "unix:/nonexistent/zemo-no-sound"}, {"ALSA_CONFIG_PATH", alsa.file("asound.conf")}});
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(p.waitUntil([&] { return p.traceHas(" cmd 60 -> 04"); })) << "never played";
        p.pump(milliseconds(1500));
        server.freeze();
        const auto readout = [&p] { return p.vt->row(9) + p.vt->row(10) + p.vt->row(11); };
        p.pump(c.stalled);
        if (c.stalled > milliseconds(2000)) {
            const std::string before = readout();
            p.pump(milliseconds(1100));
            EXPECT_NE(readout(), before) << "the readout stood still while the device stalled";
        }
        const auto asked = Clock::now();
        p.send("Q");
        const bool ended = p.ended(milliseconds(2000));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
        server.thaw();
        ASSERT_TRUE(ended) << "still running 2 s after Q";
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
        EXPECT_EQ(p.seen.find("no sound device"), std::string::npos) << "the ALSA device was not played";
        std::printf("ended %lld ms after Q\n", static_cast<long long>(took));
    }
}

}  // namespace
}  // namespace zemo
