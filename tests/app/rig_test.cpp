/*
 * Tests the Rig, which runs the player from a script on a simulated clock, and then the built
 * program against it. Script lines and check callbacks are queued in order and take effect during
 * run(); afterwards the screen, the trace, the error and the elapsed seconds can be read. The
 * later tests run the real binary headless in a temporary folder with the same script and compare
 * its dump files with what the Rig showed at the same points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "app/options.h"
#include "app/rig.h"
#include "support/files.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;

// Counts UTF-8 characters.
std::size_t characters(const std::string& s)
{
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a line-drawing glyph
    // of three bytes counts once.
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(Rig, ScriptTimePassesOnlyThroughWaits)
{
    Rig rig;
    std::vector<double> seen;
    // The callbacks are stored here and called from run(), when the script reaches them, so what
    // they capture must outlive that call.
    rig.check([&](Rig& r) { seen.push_back(r.seconds()); })
        .lines("wait 1.5\n")
        .check([&](Rig& r) { seen.push_back(r.seconds()); })
        .lines("# a comment\nwait 0.5\nwait 1\n")
        .check([&](Rig& r) { seen.push_back(r.seconds()); });
    EXPECT_EQ(rig.run(), 0);
    // The waits add up as 0, then 1.5, then 1.5 + 0.5 + 1 = 3; the comment line and the checks
    // take no time.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.5, 3.0}));
    EXPECT_DOUBLE_EQ(rig.seconds(), 3.0);
    EXPECT_EQ(rig.error(), "");
}

TEST(Rig, DumpsShowTheVisiblePage)
{
    Rig rig;
    rig.lines("wait 4");
    ASSERT_EQ(rig.run(), 0);
    const std::string screen = rig.screenText();
    const std::string attrs = rig.attrsText();
    std::istringstream rows(screen);
    std::istringstream attrRows(attrs);
    std::string line;
    int count = 0;
    for (int r = 1; std::getline(rows, line); ++r, ++count) {
        EXPECT_EQ(characters(line), 80U) << r;
        EXPECT_EQ(line, rig.rowText(r));
    }
    // Without the count a dump with no rows would skip the loop and pass.
    EXPECT_EQ(count, 25);
    count = 0;
    for (int r = 1; std::getline(attrRows, line); ++r, ++count) {
        // Two hex digits for each of the 80 cells.
        ASSERT_EQ(line.size(), 160U) << r;
        for (int c = 1; c <= 80; ++c) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", rig.cell(r, c).attr);
            // Columns count from 1, so column c has its digits at (c - 1) * 2: column 80 at 158
            // and 159.
            ASSERT_EQ(line.substr(static_cast<std::size_t>(c - 1) * 2, 2), hex) << r << "," << c;
        }
    }
    EXPECT_EQ(count, 25);
}

TEST(Rig, ARestartKeepsTheScriptAndTheTraceClockGoing)
{
    Rig rig;
    bool afterRestart = false;
    // The card leaves at 5 seconds and returns at 15, right after key Y, since keys take no script
    // time. The check runs at 25 and the script ends at 26, so the clock must not start over with
    // the player.
    rig.lines("wait 5\ncard remove\nwait 10\nkey Y\ncard insert\nwait 10\n")
        .check([&](Rig& r) { afterRestart = r.restarts() == 1; })
        .lines("wait 1\n");
    ASSERT_EQ(rig.run(), 0);
    EXPECT_TRUE(afterRestart);
    EXPECT_DOUBLE_EQ(rig.seconds(), 26.0);
    const std::string trace = rig.trace();
    EXPECT_NE(trace.find("5.000 card remove\n"), std::string::npos);
    EXPECT_NE(trace.find("15.000 card insert\n"), std::string::npos);
    // The drive is spoken to again after the restart, on the same clock.
    const std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    // stod reads the time at the head of the line and stops at the text after it; more than 15
    // means something was traced after the card came back.
    EXPECT_GT(std::stod(last), 15.0) << last;
}

TEST(Rig, WhenTheProgramEndsFirstTheRestOfTheScriptIsIgnored)
{
    Rig rig;
    bool reached = false;
    // By ten seconds the disc plays and Q is a command key.
    rig.lines("wait 10\nkey Q\nwait 100\n").check([&](Rig&) { reached = true; });
    EXPECT_EQ(rig.run(), 0);
    EXPECT_FALSE(reached);
    // Q ends the run within a second of being pressed, while the unused wait would have taken the
    // clock to 110.
    EXPECT_GE(rig.seconds(), 10.0);
    EXPECT_LT(rig.seconds(), 11.0);
}

TEST(Rig, RefusesWhatCannotRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* script;
        const char* says;
    };
    const Case cases[] = {
        {{"--drive-type", "99"}, "wait 1", "--drive-type needs a number from 0 to 15"},
        {{}, "wait 1\nkey Nope", "script \"rig\" line 2: unknown key \"Nope\""},
        {{"--disc", "9:99,x"}, "wait 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Rig rig(c.args);
        rig.lines(c.script);
        // Wrong arguments are reported by run() and not by the constructor, with the same status 2
        // as a script that cannot be read.
        EXPECT_EQ(rig.run(), 2);
        EXPECT_NE(rig.error(), "");
        EXPECT_NE(rig.error().find(c.says), std::string::npos) << rig.error();
    }
}

// The built program, run in a folder of its own.
struct ProgramRun {
    fs::path dir;
    int status = -1;
    std::string err;

    // Runs the program to its end before returning, so status, err and the written files are ready
    // once the object exists.
    explicit ProgramRun(const std::string& args, const std::string& script = "")
    {
        // The object's address is part of the name, so two runs alive at the same time, such as
        // help and version below, do not share a folder.
        dir = fs::temp_directory_path()
            / ("zemo_run_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_"
                + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir);
        std::ofstream(dir / "s.txt") << script;
        // The shell splits args into words, so an argument with a space would need its own quotes.
        // ZEMO is removed from the environment to keep the caller's setting out of the result.
        const std::string command = "cd '" + dir.string() + "' && env -u ZEMO '" ZEMO_BINARY "' " + args +
                                    " >out.txt 2>err.txt";
        const int raw = std::system(command.c_str());
        // std::system gives a wait status, not an exit code; -1 marks a shell that did not exit
        // normally.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        err = read("err.txt");
    }
    // The files go with the object, so read() must be called while it lives.
    ~ProgramRun() { fs::remove_all(dir); }
    std::string read(const std::string& name) const { return testing::fileText(dir / name); }
};

TEST(Program, RunsHeadlessAsTheRigDoes)
{
    ProgramRun run(
        "--headless --script s.txt --trace t.txt", "wait 5\nscreen dump.txt\npalette pal.txt\nwait 1\n");
    ASSERT_EQ(run.status, 0) << run.err;
    Rig rig;
    std::string screenAt5;
    // The check stands where the program's script has its screen command, and both scripts last 6
    // seconds, so screens and whole traces can be compared exactly.
    rig.lines("wait 5").check([&](Rig& r) { screenAt5 = r.screenText(); }).lines("wait 1");
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(run.read("dump.txt"), screenAt5);
    // 25 rows of 80 characters, each with its newline: 2025 in all.
    EXPECT_EQ(characters(run.read("dump.txt")), 25U * 81U);
    EXPECT_EQ(run.read("t.txt"), rig.trace());
    const std::string palette = run.read("pal.txt");
    EXPECT_EQ(std::count(palette.begin(), palette.end(), ' '), 15);
    EXPECT_EQ(palette.back(), '\n');
}

// The trace only watches: a traced run and an untraced one of the same
// script show the same screens at every step.
TEST(Program, AnUntracedRunShowsWhatATracedOneDoes)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> steps;  // script lines, a screen taken after each
    };
    const std::vector<Case> cases{
        {"keys while playing", {},
         {"wait 6", "key P\nwait 1", "key P\nwait 1.5", "key F9\nwait 2", "key F8\nwait 2", "key F5\nwait 2",
          "key R\nwait 3", "type 3\nwait 3", "key Enter\nwait 2"}},
        {"another drive chosen", {"--drives", "0,1,5"},
         {"wait 15", "key D\nwait 0.5", "key 1\nwait 25", "key D\nwait 0.5", "key 5\nwait 25", "key F9\nwait 2"}},
        {"the drive falls silent, and the card leaves", {"--drives", "0,1"},
         {"wait 6", "drive 0 fault silent-at 50\nwait 50", "drive 0 fault none\nkey Y\nwait 8",
          "card remove\nwait 3", "card insert\nwait 90"}},
        {"a disc out and in", {},
         {"wait 6", "drive 0 eject\nwait 3", "key F1\nwait 3", "drive 0 insert 3:00,1:00.40\nwait 8",
          "drive 0 fault bad-disc\nwait 6", "drive 0 fault short\nwait 3", "drive 0 fault noise\nwait 2",
          "drive 0 fault none\nwait 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script;
        std::string args = "--headless --script s.txt";
        for (const std::string& a : c.args)
            args += " " + a;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            script += c.steps[i] + "\nscreen s" + std::to_string(i) + ".txt\n";
        // No --trace is passed, so this is the untraced side; the Rig below is the traced one.
        ProgramRun run(args, script);
        ASSERT_EQ(run.status, 0) << run.err;
        Rig rig(c.args);
        std::vector<std::string> screens;
        for (const std::string& step : c.steps)
            rig.lines(step).check([&](Rig& r) { screens.push_back(r.screenText()); });
        ASSERT_EQ(rig.run(), 0) << rig.error();
        // If the player ended early, the remaining checks would not run and the loop below would
        // index past the end of screens.
        ASSERT_EQ(screens.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(run.read("s" + std::to_string(i) + ".txt"), screens[i]) << "after " << c.steps[i];
    }
}

TEST(Program, PrintsItsHelpAndVersion)
{
    ProgramRun help("--help");
    EXPECT_EQ(help.status, 0);
    // Compared whole, so nothing may be printed before or after the help text.
    EXPECT_EQ(help.read("out.txt"), usageText);
    ProgramRun version("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.read("out.txt"), std::string("zemotra ") + ZEMO_VERSION + "\n");
}

}  // namespace
}  // namespace zemo
