// The transport keys on the whole player: the set-up of a new disc by each
// way of finding its last track, and the commands that "P", space, "C", "W"
// and the end of a play send to the emulated drive, read from the trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/rig.h"
#include "platform/bcd.h"
#include "support/trace.h"

namespace zemo {
namespace {

using testing::TraceLine;

// The commands in the trace from character offset `from` on; the position,
// status and busy reads are left out unless `reads` is set.
std::vector<TraceLine> commandsFrom(const std::string& trace, std::size_t from, bool reads = false)
{
    return testing::commandLines(trace, from, [reads](const TraceLine& l) { return reads || !l.isRead(); });
}

// What each of them sent.
std::vector<std::string> sentBy(const std::vector<TraceLine>& commands)
{
    std::vector<std::string> v;
    for (const auto& c : commands)
        v.push_back(c.sent);
    return v;
}

std::string hex(int b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    return text;
}

std::string bcdHex(int n) { return hex(toBcd(n)); }

// The disc end as the play commands carry it: a 2-second pre-gap, then the tracks.
std::string discEnd(int trackSeconds)
{
    const int end = 2 + trackSeconds;
    return bcdHex(end / 60) + " " + bcdHex(end % 60) + " 00";
}

// The absolute position of the last position record before the command at `upTo`.
std::string lastPositionBefore(const std::string& trace, const std::string& command)
{
    std::string position;
    for (const TraceLine& l : testing::traceLines(trace)) {
        if (l.command.rfind(command, 0) == 0)
            return position;
        if (l.sent == "50" && l.answer.size() >= 29 && l.answer.substr(0, 2) != "00")
            position = l.answer.substr(21, 8);  // ten bytes, "xx " each
    }
    return position;
}

// Marks where the trace stands now.
struct Mark {
    std::size_t at = 0;
};

TEST(TransportRig, SetUpFindsTheLastTrackEachWay)
{
    std::string shortTracks;
    for (int k = 1; k <= 99; ++k)
        shortTracks += k == 1 ? "0:01" : ",0:01";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int trackSeconds;
        int lastTrack;
        bool leadIn, probe;
    };
    // With 99 tracks of one second the lead-in search gives up before the A1
    // entry, so the probe five seconds before the end names the last track.
    const int probed = (2 + 99 - 5) - 2 + 1;
    const Case cases[] = {
        {"table of contents, CDR3700", {"--drive-type", "7", "--disc", "0:20,0:30,0:40"}, 90, 3, false, false},
        {"table of contents, CDR3600", {"--drive-type", "5", "--disc", "0:20,0:30,0:40"}, 90, 3, false, false},
        {"lead-in, CDR1700S", {"--drive-type", "6", "--disc", "0:20,0:30,0:40"}, 90, 3, true, false},
        {"probe, CDR1700S", {"--drive-type", "6", "--disc", shortTracks}, 99, probed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // (The probe comes after 700 lead-in reads, one every 2 ms or so.)
        Rig rig(c.args);
        rig.line("wait 20");
        rig.check([&](Rig& r) {
            const PlayerState& s = r.state();
            EXPECT_EQ(s.lastTrack, c.lastTrack);
            EXPECT_EQ(s.discReady, 1);
            EXPECT_EQ(s.channel, 0);
            EXPECT_EQ(s.discTotalSeconds, 2 + c.trackSeconds);
            EXPECT_EQ(r.screen().rowText(r.screen().visiblePage(), 9).substr(45, 2), (c.lastTrack < 10 ? " " : "") + std::to_string(c.lastTrack));
            const auto sent = sentBy(commandsFrom(r.trace(), 0));
            auto has = [&](const std::string& prefix) {
                return std::any_of(sent.begin(), sent.end(), [&](const std::string& b) { return b.rfind(prefix, 0) == 0; });
            };
            EXPECT_EQ(has("11"), c.leadIn);
            EXPECT_EQ(has("C0"), c.leadIn);
            EXPECT_EQ(has("E3 "), c.probe);
            // Set-up locks the drive and sets its mode before the table of contents.
            const auto lock = std::find(sent.begin(), sent.end(), "A9");
            ASSERT_NE(lock, sent.end());
            EXPECT_EQ(*(lock + 1), "90 00");
            EXPECT_EQ(*(lock + 2), "30 90 90 82");
        });
        EXPECT_EQ(rig.run(), 0) << rig.error();
    }
}

TEST(TransportRig, TableOfContentsSetUpWaitsTwoSecondsBeforeTheFirstPlay)
{
    for (const char* type : {"7", "6"}) {
        SCOPED_TRACE(type);
        Rig rig({"--drive-type", type, "--disc", "0:20,0:30,0:40"});
        rig.line("wait 12");
        EXPECT_EQ(rig.run(), 0) << rig.error();
        const auto sent = commandsFrom(rig.trace(), 0);
        double tocAt = -1;
        double playAt = -1;
        for (const auto& s : sent) {
            if (s.sent == "30 90 90 82" && tocAt < 0)
                tocAt = s.time;
            if (s.sent.rfind("E0", 0) == 0 && playAt < 0)
                playAt = s.time;
        }
        ASSERT_GE(tocAt, 0);
        if (std::string(type) == "7") {
            ASSERT_GE(playAt, 0);
            EXPECT_GE(playAt - tocAt, 2.0);
        } else {
            // The lead-in search leaves the drive playing on into track 1.
            EXPECT_LT(playAt, 0);
            EXPECT_EQ(rig.state().discStatus, 4);
        }
    }
}

TEST(TransportRig, LongDiscLightsTheWholeMinuteBar)
{
    Rig rig({"--disc", "40:00,45:00"});
    rig.line("wait 12");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().discMinutes, 85);
        EXPECT_EQ(r.state().lastBarMinute, 79);
        for (int column = 1; column <= 80; ++column) {
            const Cell& c = r.cell(5, column);
            if (c.ch == 4)
                continue;  // the marker
            EXPECT_EQ(c.ch, 254) << column;
            EXPECT_EQ(c.attr, 0x07) << column;
        }
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(TransportRig, SpaceAndCueHoldAndReleaseThePosition)
{
    Rig rig({"--disc", "0:20,0:30,0:40"});
    const std::string end = discEnd(90);
    Mark m;
    auto mark = [&m](Rig& r) { m.at = r.trace().size(); };
    auto sentSinceMark = [&m](Rig& r) { return sentBy(commandsFrom(r.trace(), m.at)); };
    auto panel = [](Rig& r) { return r.cell(23, 40).ch == 221 && r.cell(23, 41).ch == 221; };

    rig.line("wait 10").check(mark).line("key Space").line("wait 2");
    rig.check([&](Rig& r) {
        EXPECT_EQ(sentSinceMark(r), std::vector<std::string>{"18"});
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_TRUE(panel(r));
        mark(r);
    });
    // A user pause starts nothing by itself.
    rig.line("wait 6").check([&](Rig& r) { EXPECT_TRUE(sentSinceMark(r).empty()); });
    rig.line("key Space").line("wait 2");
    rig.check([&](Rig& r) {
        const std::string held = lastPositionBefore(r.trace(), "18");
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(sentSinceMark(r), std::vector<std::string>{"E0 " + held + " " + end});
        EXPECT_EQ(r.state().paused, 0);
        EXPECT_FALSE(panel(r));
    });
    // Into track 2, which starts at 00:22:00.
    rig.line("wait 24").check(mark).line("key C").line("wait 2");
    rig.check([&](Rig& r) {
        EXPECT_EQ(sentSinceMark(r), std::vector<std::string>{"10 00 22 00"});
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_TRUE(panel(r));
        mark(r);
    });
    rig.line("wait 6").check([&](Rig& r) { EXPECT_TRUE(sentSinceMark(r).empty()); });
    rig.line("key C").line("wait 2");
    rig.check([&](Rig& r) {
        EXPECT_EQ(sentSinceMark(r), std::vector<std::string>{"E0 00 22 00 " + end});
        EXPECT_EQ(r.state().paused, 0);
        mark(r);
    });
    rig.line("key P").line("wait 2");
    rig.check([&](Rig& r) { EXPECT_EQ(sentSinceMark(r), std::vector<std::string>{"E0 00 00 00 " + end}); });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(TransportRig, Cdr3600StartsTheWholeDiscTwiceFromSecondOne)
{
    Rig rig({"--drive-type", "5", "--disc", "0:20,0:30,0:40"});
    Mark m;
    rig.line("wait 12").check([&m](Rig& r) { m.at = r.trace().size(); });
    rig.line("key P").line("wait 4");
    rig.check([&](Rig& r) {
        const std::string play = "E0 00 01 00 " + discEnd(90);
        EXPECT_EQ(sentBy(commandsFrom(r.trace(), m.at)), (std::vector<std::string>{play, play}));
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(TransportRig, EndOfEveryPlayStartsTheNext)
{
    const std::string whole = "E0 00 00 00 " + discEnd(10);
    // Without a key, and after track repeat was ended by a pause: the release
    // plays on to the disc's end, then the whole disc again, never the track.
    for (const bool trackRepeat : {false, true}) {
        SCOPED_TRACE(trackRepeat);
        Rig rig({"--disc", "0:05,0:05"});
        Mark m;
        // Past the first play's start: a key while the drive holds by itself is lost.
        rig.line("wait 8").check([&m](Rig& r) { m.at = r.trace().size(); });
        if (trackRepeat) {
            rig.lines("key R\nwait 3").check([](Rig& r) { EXPECT_EQ(r.state().repeatMode, 1); });
            rig.lines("key Space\nwait 2\nkey Space");
        }
        rig.line("wait 40");
        rig.check([&](Rig& r) {
            EXPECT_EQ(r.state().repeatMode, 0);
            const auto sent = sentBy(commandsFrom(r.trace(), m.at));
            EXPECT_GE(std::count(sent.begin(), sent.end(), whole), 2) << "a 12-second disc plays on and on";
            if (!trackRepeat)
                return;
            const auto release = std::find_if(sent.begin(), sent.end(), [&](const std::string& b) {
                return b.rfind("E0", 0) == 0 && b != whole;
            });
            ASSERT_NE(release, sent.end());
            EXPECT_EQ(release->substr(release->size() - 8), discEnd(10));
            EXPECT_TRUE(std::none_of(release, sent.end(), [](const std::string& b) { return b.rfind("E8", 0) == 0; }));
        });
        EXPECT_EQ(rig.run(), 0) << rig.error();
    }
}

TEST(TransportRig, WalkPlaysTheStartOfEachTrack)
{
    struct Case {
        const char* what;
        std::string keys;  // typed once the walk is under way
        std::vector<std::string> plays;
        std::string keyEffect;
    };
    const std::string whole = "E0 00 00 00 " + discEnd(90);
    const Case cases[] = {
        {"to the end, then the whole disc", "", {"E8 01 03", "E8 02 03", "E8 03 03", whole}, ""},
        {"track forward moves on", "key '\nwait 2\nkey '", {"E8 01 03", "E8 02 03", "E8 03 03"}, ""},
        {"another key ends the walk and acts", "key G", {"E8 01 03"}, "G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({"--disc", "0:30,0:30,0:30"});
        Mark m;
        rig.line("wait 8").check([&m](Rig& r) { m.at = r.trace().size(); });
        rig.line("key W").line("wait 3");
        if (!c.keys.empty())
            rig.lines(c.keys);
        // Long enough for the whole walk: three times 18 seconds and the starts.
        rig.line(c.keys.empty() ? "wait 70" : "wait 3");
        rig.check([&](Rig& r) {
            auto sent = sentBy(commandsFrom(r.trace(), m.at));
            sent.erase(std::remove_if(sent.begin(), sent.end(),
                                      [](const std::string& b) { return b.rfind("E", 0) != 0; }),
                       sent.end());
            EXPECT_EQ(sent, c.plays);
            EXPECT_EQ(r.state().showTrackTime, c.keyEffect == "G" ? -1 : 0);
        });
        EXPECT_EQ(rig.run(), 0) << rig.error();
    }
}

}  // namespace
}  // namespace zemo
