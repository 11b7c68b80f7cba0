// The whole player on the headless machine: start-up, the main loop's turns
// and the ways out, seen on the screen, in the trace and in the player's state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rig.h"
#include "support/trace.h"

namespace zemo {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether the visible page is all blanks of one attribute.
bool blankIn(const Rig& r, std::uint8_t attr)
{
    for (int row = 1; row <= TextScreen::rows; ++row)
        for (int column = 1; column <= TextScreen::columns; ++column)
            if (r.cell(row, column).ch != ' ' || r.cell(row, column).attr != attr)
                return false;
    return true;
}

// The trace lines from the first that contains `from` on.
std::string traceFrom(const Rig& r, const std::string& from)
{
    const std::string t = r.trace();
    const auto at = t.find(from);
    return at == std::string::npos ? std::string{} : t.substr(at);
}

TEST(HeadlessStart, ShowsTheMainScreenAndPlaysTheDisc)
{
    Rig r;
    bool checked = false;
    r.line("wait 10").check([&](Rig& rig) {
        checked = true;
        EXPECT_TRUE(contains(rig.rowText(2), "ZEMOTRA Compact Disc Player     MQ-5"));
        EXPECT_TRUE(contains(rig.rowText(7), "Track    Index     Minute    Second"));
        EXPECT_EQ(rig.screen().visiblePage(), 0);
        EXPECT_EQ(rig.state().discReady, 1);
        EXPECT_EQ(rig.state().cardAddress, 0x300);
        EXPECT_EQ(rig.state().portKnown, 0);  // no ZEMO: the card was searched for
        EXPECT_EQ(rig.state().discStatus, 4);
    });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(checked);
}

TEST(HeadlessStart, ReadsZemoFromTheEnvironment)
{
    Rig r({"--card", "360"}, {{"ZEMO", "36 p9 I20 P42"}});
    bool checked = false;
    r.line("wait 10").check([&](Rig& rig) {
        checked = true;
        const PlayerState& s = rig.state();
        EXPECT_EQ(s.environmentValue, "36 p9 I20 P42");
        EXPECT_EQ(s.cardAddress, 0x360);
        EXPECT_EQ(s.portKnown, 1);
        EXPECT_EQ(s.startPaperPalette, 42);
        EXPECT_EQ(s.startInkPalette, 20);
        EXPECT_EQ(rig.screen().palette()[1], 42);
        EXPECT_EQ(rig.screen().palette()[15], 20);
        EXPECT_EQ(s.discReady, 1);
    });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(checked);
}

TEST(HeadlessExit, QAndF2EndWithAClearedScreen)
{
    struct Case {
        std::string key;
        std::vector<std::string> commands;  // in order, after the key
        bool unlocks;
    };
    const std::vector<Case> cases = {
        {"Q", {}, false},
        {"q", {}, false},
        {"F2", {"d0 cmd 12", "d0 cmd 90 09", "d0 cmd A8"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Rig r;
        double keyAt = 0;
        r.line("wait 10").check([&](Rig& rig) { keyAt = rig.seconds(); });
        r.lines("key " + c.key + "\nwait 2\nwait 60");
        EXPECT_EQ(r.run(), 0);
        EXPECT_LT(r.seconds(), keyAt + 1.0);  // the program ended, not the script
        EXPECT_TRUE(blankIn(r, 0x07));
        const std::string after = traceFrom(r, "cmd A9");  // from the lock of the disc set-up on
        std::size_t at = 0;
        for (const auto& cmd : c.commands) {
            at = after.find(cmd, at);
            EXPECT_NE(at, std::string::npos) << cmd;
        }
        EXPECT_EQ(contains(after, "cmd A8"), c.unlocks);
    }
}

TEST(HeadlessExit, EscUnlocksAndSignsOff)
{
    Rig r;
    bool shown = false;
    r.lines("wait 10\nkey Esc\nwait 5").check([&](Rig& rig) {
        shown = true;
        EXPECT_TRUE(contains(rig.rowText(13), "Press H for help during operation."));
        EXPECT_TRUE(contains(rig.rowText(21), "Enjoy..."));
    });
    r.line("wait 30");
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(contains(traceFrom(r, "cmd A9"), "cmd A8"));
    EXPECT_TRUE(blankIn(r, 0x0F));
}

TEST(HeadlessLoop, TheEndOfAPlayStartsTheNextUnlessPaused)
{
    // A disc of 40 seconds: the drive holds at its end and the loop plays it again.
    Rig r({"--disc", "0:20,0:20"});
    int playsBefore = 0;
    const auto plays = [](const Rig& rig) { return testing::countOf(rig.trace(), "cmd E0"); };
    r.line("wait 10").check([&](Rig& rig) { playsBefore = plays(rig); });
    r.line("wait 50").check([&](Rig& rig) {
        EXPECT_GT(plays(rig), playsBefore);
        EXPECT_EQ(rig.state().discStatus, 4);
    });
    // The user's pause holds: no play of its own.
    r.lines("key Space\nwait 2").check([&](Rig& rig) { playsBefore = plays(rig); });
    // Keys are still carried out while the pause holds.
    r.lines("key L\nwait 1").check([](Rig& rig) {
        EXPECT_EQ(rig.state().channel, 1);
        EXPECT_EQ(rig.cell(19, 63).ch, 'L');
    });
    r.line("wait 60").check([&](Rig& rig) {
        EXPECT_EQ(plays(rig), playsBefore);
        EXPECT_EQ(rig.state().channel, 1);
        EXPECT_EQ(rig.state().paused, 1);
        EXPECT_EQ(rig.state().discStatus, 8);
    });
    EXPECT_EQ(r.run(), 0);
}

// The drive answers a position read with the next Q frame while it plays and
// 80 ms later while it holds, but a key that arrives meanwhile has it answer
// at once: the key is on the screen a status read later, wherever in the
// wait it came, and the same script runs the same way every time.
TEST(HeadlessLoop, AKeyIsOnTheScreenPromptlyWhileTheDrivePlaysOrHolds)
{
    // Moments inside the 80 ms and the 13 ms waits, a second apart.
    const std::vector<const char*> gaps = {"1.0037", "1.0191", "1.0333", "1.0008", "1.0275", "1.0119", "1.0642"};
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        std::string traces[2];
        for (std::string& trace : traces) {
            Rig r;
            r.line("wait 15");
            if (paused)
                r.lines("key Space\nwait 2");
            int channel = 0;
            for (const char* gap : gaps) {
                r.lines(std::string("wait ") + gap + "\nkey L\nwait 0.003").check([&](Rig& rig) {
                    channel = (channel + 1) % 3;
                    EXPECT_EQ(rig.state().channel, channel) << "key after " << gap << " s";
                    EXPECT_EQ(rig.cell(19, 63).ch, "SLR"[channel]) << "key after " << gap << " s";
                    EXPECT_EQ(rig.state().discStatus, paused ? 8 : 4);
                });
            }
            EXPECT_EQ(r.run(), 0);
            trace = r.trace();
        }
        EXPECT_EQ(traces[0], traces[1]);
    }
}

// The moments (seconds) of the trace lines that contain `part`.
std::vector<double> timesOf(const std::string& trace, const std::string& part)
{
    std::vector<double> times;
    for (std::size_t at = trace.find(part); at != std::string::npos; at = trace.find(part, at + 1))
        times.push_back(std::stod(trace.substr(trace.rfind('\n', at) + 1)));
    return times;
}

// Without a disc, Space lets the set-up go on with the drive empty: its
// lead-in search reads the position 700 times and finds nothing. Every read
// is answered after the drive's processing time, as it always was, so the
// search is over in a second and a half, and Esc typed two seconds after
// Space (as the set-up ends, read by the main loop with the status that
// sends it back to the disc-state loop) ends the player a moment later.
TEST(HeadlessLoop, WithoutADiscTheLeadInSearchIsBriefAndEscEndsThePlayer)
{
    Rig r({"--no-disc"});
    bool signedOff = false;
    bool stillRunning = false;
    r.lines("wait 8\nkey Space\nwait 2\nkey Esc\nwait 3").check([&](Rig& rig) {
        signedOff = contains(rig.rowText(21), "Enjoy...");
    });
    r.line("wait 60").check([&](Rig&) { stillRunning = true; });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(signedOff) << "Esc at 10 s, no sign-off by 13 s";
    EXPECT_FALSE(stillRunning) << "the player was still running a minute after Esc";
    const std::string trace = r.trace();
    const auto c0 = trace.find("cmd C0");
    ASSERT_NE(c0, std::string::npos) << "the lead-in search ran";
    const std::string search = trace.substr(trace.rfind('\n', c0) + 1);
    const std::vector<double> reads = timesOf(search, "cmd 50 -> 00 00 00 00 00 00 00 00 00 00");
    ASSERT_GE(reads.size(), 700U);
    EXPECT_LT(reads[699] - timesOf(search, "cmd C0").front(), 1.5) << "700 reads of the position";
    EXPECT_TRUE(contains(traceFrom(r, "cmd C0"), "cmd A8")) << "Esc unlocked the drive";
}

TEST(HeadlessLoop, TheKeyThatEndsASlideIsNotACommand)
{
    Rig r;
    r.lines("wait 10\nkey Right\nwait 1\nkey Q\nwait 5");
    bool alive = false;
    r.check([&](Rig& rig) { alive = contains(rig.rowText(2), "ZEMOTRA Compact Disc Player"); });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(alive);
}

TEST(HeadlessRestart, RetryAfterATimeOutStartsAfreshFromTheEnvironment)
{
    Rig r({}, {{"ZEMO", "300 P42 I20"}});
    r.lines("wait 10\nkey F10\nwait 2").check([](Rig& rig) { EXPECT_EQ(rig.state().channel, 1); });
    // The drive stops answering: the next sync runs into the time-out prompt.
    r.lines("drive 0 fault silent\nwait 80").check([](Rig& rig) {
        EXPECT_TRUE(contains(rig.rowText(22), "Check Drive Power/Cables - Response timeout!"));
    });
    r.lines("drive 0 fault none\nkey Y\nwait 15").check([](Rig& rig) {
        const PlayerState& s = rig.state();
        EXPECT_EQ(rig.restarts(), 1);
        EXPECT_EQ(s.channel, 0);  // nothing of the first run survives
        EXPECT_EQ(s.startPaperPalette, 42);
        EXPECT_EQ(s.startInkPalette, 20);
        EXPECT_EQ(s.discReady, 1);
        EXPECT_TRUE(contains(rig.rowText(2), "ZEMOTRA Compact Disc Player"));
    });
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.restarts(), 1);
}

}  // namespace
}  // namespace zemo
