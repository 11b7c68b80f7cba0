// The terminal as a title bar: which terminals get a title and how, the
// title's bytes, the terminal's own title given back on every way out, and
// keys pushed from another thread.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/printable.h"
#include "platform/real_clock.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/title.h"
#include "platform/child_terminal.h"
#include "support/pty.h"

namespace zemo::terminal {
namespace {

// Each row pairs the facts of one terminal with the four strings titleSequences must derive from
// them. An empty begin is how "no title here" is told, and the other three are then empty too.
TEST(TerminalTitle, XtermsGetOsc2AndStatusLinesTheirOwn)
{
    struct Case {
        const char* what;
        TitleFacts facts;
        const char* begin;
        const char* end;
        const char* save;
        const char* restore;
    };
    // The strings a terminal brings do not settle the matter alone. The xterm row offers its own
    // "\x1b]0;" and still gets OSC 2, foot offers nothing and gets it as well, and vt100 has
    // usable strings but its flag is false, so it gets none.
    const Case cases[] = {
        {"xterm: OSC 2, its title kept on the stack", {"xterm-256color", true, "\x1b]0;", "\x07", ""},
         "\x1b]2;", "\x07", "\x1b[22;2t", "\x1b[23;2t"},
        {"foot", {"foot", false, "", "", ""}, "\x1b]2;", "\x07", "\x1b[22;2t", "\x1b[23;2t"},
        {"screen: its hard status line, hidden again", {"screen", true, "\x1b_", "\x1b\\", "\x1b_\x1b\\"}, "\x1b_",
         "\x1b\\", "", "\x1b_\x1b\\"},
        {"a status line terminfo does not say it has", {"vt100", false, "\x1b_", "\x1b\\", ""}, "", "", "", ""},
        {"the Linux console", {"linux", false, "", "", ""}, "", "", "", ""},
        {"dumb", {"dumb", false, "", "", ""}, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TitleSequences seq = titleSequences(c.facts);
        EXPECT_EQ(seq.begin, c.begin);
        EXPECT_EQ(seq.end, c.end);
        EXPECT_EQ(seq.save, c.save);
        EXPECT_EQ(seq.restore, c.restore);
        // `!*c.begin` is true for an empty string, so titleBytes must give nothing exactly for the
        // terminals without a begin: the text must not land on their screen bare.
        EXPECT_EQ(titleBytes(seq, "ZEMOTRA").empty(), !*c.begin);
    }
}

TEST(TerminalTitle, NothingInANameGetsOutOfTheTitle)
{
    TitleFacts xterm;
    xterm.term = "xterm";
    const TitleSequences seq = titleSequences(xterm);
    struct Case {
        std::string text;
        std::string shown;
    };
    // A control character becomes a blank, a run of blanks becomes one, and blanks at either end
    // go: BEL and ESC after "end" leave a single blank. U+009B, two bytes in UTF-8, counts as a
    // control too. Each byte that is no valid UTF-8 turns into U+FFFD, so the overlong pair gives
    // two and the surrogate three.
    const Case cases[] = {
        {"track 3/12: Song - Band", "track 3/12: Song - Band"},
        {"Bj\xc3\xb6rk \xe2\x99\xaa", "Bj\xc3\xb6rk \xe2\x99\xaa"},
        {"end\x07\x1b]2;other\x1b\\", "end ]2;other \\"},
        {"C1 \xc2\x9b" "31m and \xc2\x9c", "C1 31m and"},
        {"not UTF-8 \xe9t\xe9", "not UTF-8 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \xEF\xBF\xBD\xEF\xBF\xBD and surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"  blanks\t\tround  ", "blanks round"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(titleBytes(seq, c.text), "\x1b]2;" + c.shown + "\x07");
    }
    // Long names are cut between characters.
    std::string longName;
    // 150 characters of two bytes make 300 bytes. A limit of 201 falls inside the 101st character,
    // so the cut has to step back to 200.
    for (int i = 0; i < 150; ++i)
        longName += "\xc3\xa9";
    const std::string cut = printableText(longName, 201);
    EXPECT_EQ(cut.size(), 200u);
    // Half a character left at the end would come out as U+FFFD on a second pass, so an unchanged
    // result shows that the cut is clean.
    EXPECT_EQ(cut, printableText(cut));
}

// ---------------------------------------------------------------- on a pseudo-terminal

// The child: a title, then a wait for a key; "p" pushes one from another thread.
[[noreturn]] void titledAndWaiting()
{
    test::ChildTerminal child;
    TextScreen& screen = child.screen;
    std::unique_ptr<Terminal>& t = child.t;
    t->setTitle("track 1/12");
    screen.print("READY");
    t->present();
    // The parent's signals arrive during this wait. A "q" ends it too, fails the comparison below
    // and goes straight on to giveBack.
    t->keys().waitForKey(-1);
    if (t->keys().poll() == "p") {
        // The pause lets the main thread print WAITING and enter its second wait, so that the key
        // is pushed at a thread already waiting.
        std::thread pusher([&t] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            t->pushKey("'");
        });
        screen.locate(2, 1);
        screen.print("WAITING");
        t->present();
        t->keys().waitForKey(-1);  // ended by the pushed key alone
        // The pusher holds t by reference and a joinable std::thread must not be destroyed, so it
        // is joined before anything else is done.
        pusher.join();
        screen.locate(3, 1);
        screen.print(t->keys().poll() == "'" ? "PUSHED" : "OTHER");
        t->present();
    }
    t->giveBack();
    t->pushKey("x");  // once restored: nothing
    t->setTitle("after");
    // _exit runs no destructors, so on this way out the title is given back by giveBack alone. The
    // code 10 tells the parent that the child got this far.
    _exit(10);
}

TEST(TerminalTitlePty, TheTerminalsOwnTitleComesBackOnEveryWayOut)
{
    // 0 stands for no signal: the child then gets a "q" and leaves by itself.
    for (const int sig : {0, SIGTERM, SIGHUP, SIGSEGV}) {
        SCOPED_TRACE(sig);
        testing::Pty pty;
        pty.start(titledAndWaiting);
        ASSERT_GT(pty.pid, 0);
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(10)));
        const auto saved = pty.seen.find("\x1b[22;2t");
        const auto set = pty.seen.find("\x1b]2;track 1/12\x07");
        ASSERT_NE(saved, std::string::npos);
        ASSERT_NE(set, std::string::npos);
        EXPECT_LT(saved, set) << "kept before it is changed";
        if (sig)
            pty.signal(sig);
        else
            [[maybe_unused]] const ssize_t n = write(pty.master, "q", 1);
        // The status is not compared, since it differs from one way out to the next.
        pty.endStatus(std::chrono::seconds(5));
        // The last restore is the one that counts: it must stand after the title that was set.
        const auto back = pty.seen.rfind("\x1b[23;2t");
        ASSERT_NE(back, std::string::npos);
        EXPECT_GT(back, set);
        EXPECT_EQ(pty.seen.find("after"), std::string::npos) << "no title once restored";
    }
}

TEST(TerminalTitlePty, APushedKeyEndsTheWait)
{
    testing::Pty pty;
    pty.start(titledAndWaiting);
    ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(10)));
    [[maybe_unused]] const ssize_t n = write(pty.master, "p", 1);
    // Nothing more is typed after the "p", so once WAITING is seen only the pushed key can bring
    // PUSHED.
    ASSERT_TRUE(pty.waitFor("WAITING", 0, std::chrono::seconds(10)));
    EXPECT_TRUE(pty.waitFor("PUSHED", 0, std::chrono::seconds(10)));
    const int status = pty.endStatus(std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
}

}  // namespace
}  // namespace zemo::terminal
