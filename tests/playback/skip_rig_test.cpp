// The skip modes on the whole player: keys typed on the headless machine, the
// drive commands read back from the trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/rig.h"
#include "queue/rig_moves.h"

namespace zemo {
namespace {

using test::cells;
using testing::movesOf;

// With no moves in the trace this gives an empty string, so the comparison fails with a readable
// message instead of calling back() on an empty vector.
std::string lastMove(const Rig& rig)
{
    const auto m = movesOf(rig.trace());
    return m.empty() ? "" : m.back();
}

// Six tracks of 3:00 after the 2-second gap: the disc is 18:02 long. The
// player has set it up and plays it from the start after 12 s.
constexpr const char* sixTracks = "3:00,3:00,3:00,3:00,3:00,3:00";

// Numbered play with Enter at the ending prompt plays from the chosen track to track 6. The pause
// then holds the position still, so the skip is judged from a known second within the track.
TEST(SkipRig, TrackSkipsFromAHeldPosition)
{
    struct Case {
        const char* name;
        const char* play;    // numbered play of this track to the last
        const char* wait;    // then this long before the pause
        int relSecond;       // where the pause holds
        const char* key;
        const char* plays;
    };
    // The first two waits fall on either side of the limit for going back. Held at 0:04 in track 5
    // the skip plays track 4, held at 0:05 it plays track 5 again. Past either end the track
    // number wraps between 1 and 6.
    const std::vector<Case> cases = {
        {"back at 0:04 goes to the track before", "5", "4.6", 4, ";", "E8 04 06"},
        {"back at 0:05 restarts the track", "5", "5.6", 5, ";", "E8 05 06"},
        {"back in track 1's first seconds goes to the last", "1", "1.6", 1, "F4", "E8 06 06"},
        {"forward from the last track goes to track 1", "6", "2", 1, "'", "E8 01 06"},
    };
    for (const Case& c : cases) {
        Rig rig({"--disc", sixTracks});
        rig.lines("wait 12");
        rig.line(std::string("key ") + c.play).lines("wait 0.5\nkey Enter");
        rig.line(std::string("wait ") + c.wait).lines("key Space\nwait 0.5");
        // These are assertions, not expectations: if the pause held at another second, the move
        // checked afterwards would say nothing about the skip.
        rig.check([&](Rig& r) {
            ASSERT_EQ(r.state().paused, 1) << c.name;
            // The state's subQ counts from 1, so element 5 is the second within the track. It is
            // BCD, which equals the plain number for the values below 10 used here.
            ASSERT_EQ(r.state().subQ[5], c.relSecond) << c.name;
            ASSERT_EQ(r.cell(23, 40).ch, 221) << "the pause panel: " << c.name;
        });
        rig.line(std::string("key ") + c.key).line("wait 2.5");
        rig.check([&](Rig& r) {
            EXPECT_EQ(r.state().paused, 0) << "the skip releases the pause: " << c.name;
            EXPECT_NE(r.cell(23, 40).ch, 221) << c.name;
            // Both track lamps are out again (F4 at columns 23-24, F9 at 57-58).
            EXPECT_EQ(r.cell(19, 24).attr, 0x70) << c.name;
            EXPECT_EQ(r.cell(19, 57).attr, 0x70) << c.name;
        });
        EXPECT_EQ(rig.run(), 0) << rig.error();
        EXPECT_EQ(lastMove(rig), c.plays) << c.name;
    }
}

// The disc lasts 18:02, or 1082 s. Ten back near the start gives 1082 - 10 = 1072 s, which is
// 17:52; a minute back gives 1082 - 15 = 1067 s, which is 17:47. Forward from 18:00 both skips
// pass 18:02 and start again at 00:01.
TEST(SkipRig, TimeSkipsWrapAtTheEndsOfTheDisc)
{
    struct Case {
        const char* name;
        const char* before;  // keys that move the play first
        const char* held;    // the absolute minute and second where the pause holds
        const char* key;
        const char* plays;
    };
    // The pause comes just after the play from 18:00:00 has started.
    constexpr const char* toLastMinute = "key Left\nwait 0.3\nkey Down\nwait 0.8";
    // For the last minute, Left wraps the slide cursor from minute 0 to 18 and Down plays from
    // there. Only two seconds of disc remain, so the wait before the pause has to stay short.
    const std::vector<Case> cases = {
        {"ten back near the start: the end less 10 s", "", "00:05", "[", "E0 17 52 00 18 02 00"},
        {"minute back near the start: the end less 15 s", "", "00:05", "F5", "E0 17 47 00 18 02 00"},
        {"ten forward past the end: second 1", toLastMinute, "18:00", "]", "E0 00 01 00 18 02 00"},
        {"minute forward past the end: second 1", toLastMinute, "18:00", "F8", "E0 00 01 00 18 02 00"},
        {"ten forward", "", "00:05", "F7", "E0 00 15 00 18 02 00"},
        {"minute forward", "", "00:05", "}", "E0 01 05 00 18 02 00"},
    };
    for (const Case& c : cases) {
        Rig rig({"--disc", sixTracks});
        rig.lines("wait 12").lines(c.before).lines("key Space\nwait 0.5");
        rig.check([&](Rig& r) {
            char held[8];
            // The position is BCD, so printing it in hex gives the decimal digits: 0x18 appears as
            // 18. The mask keeps each value to two digits, and "18:00" with its terminator fits
            // the buffer.
            std::snprintf(held, sizeof held, "%02X:%02X", r.state().subQ[8] & 0xFF, r.state().subQ[9] & 0xFF);
            ASSERT_EQ(std::string(held), c.held) << c.name;
        });
        rig.line(std::string("key ") + c.key).line("wait 2.5");
        rig.check([&](Rig& r) {
            EXPECT_EQ(r.state().paused, 0) << "the skip releases the pause: " << c.name;
            // The four time lamps are out again.
            for (const int column : {30, 37, 43, 49})
                EXPECT_EQ(r.cell(19, column).attr, 0x70) << c.name << " column " << column;
        });
        EXPECT_EQ(rig.run(), 0) << rig.error();
        EXPECT_EQ(lastMove(rig), c.plays) << c.name;
    }
}

// B and F mark a span of about three seconds, S turns on span repeat and P plays the span. The
// skip comes while the span is playing, so the last two moves are the span's play and the skip's
// play.
TEST(SkipRig, TimeSkipInSpanRepeatPlaysToTheEndOfTheDisc)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey B\nwait 3\nkey F\nwait 0.5\nkey S\nwait 0.5\nkey P\nwait 2.5");
    rig.check([](Rig& r) { ASSERT_EQ(r.state().repeatMode, 2); });
    rig.lines("key ]\nwait 2.5");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 2) << "the skip keeps span repeat";
        EXPECT_EQ(r.state().markerColor, 11);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    const auto m = movesOf(rig.trace());
    // size() is unsigned, so with fewer than two moves the index m.size() - 2 would wrap around to
    // a huge value.
    ASSERT_GE(m.size(), 2u);
    const std::string span = m[m.size() - 2];
    const std::string skip = m.back();
    EXPECT_EQ(span.substr(0, 3), "E0 ");
    // The first 12 characters hold the command and the start position; what is left is the end
    // position.
    EXPECT_NE(span.substr(12), "18 02 00") << "the span plays to its finish mark";
    EXPECT_EQ(skip.substr(12), "18 02 00") << "the skip plays to the end of the disc";
}

// An inserted track goes to the head of the queue, so 2 and then 4 give the order 4, 2. During
// queued play the dot turns the queue round and sends no play command, while the apostrophe skips
// from the track the drive is on: from 4 to 5, then on to the last track.
TEST(SkipRig, TrackSkipEndsQueuedPlayWhileDotStepsTheQueue)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey M\nwait 0.3\nkey I\nwait 0.3\nkey 2\nwait 1.5\nkey I\nwait 0.3\nkey 4\nwait 1.5\nkey Esc\nwait 0.3");
    rig.lines("key T\nwait 0.3\nkey P\nwait 2");
    rig.check([](Rig& r) {
        ASSERT_EQ(r.state().queuePlay, 1);
        EXPECT_EQ(cells(r, 8, 46, 6), " 2 Que") << "track 4 plays, 2 is next";
    });
    rig.lines("key .\nwait 0.5");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 8, 46, 6), " 4 Que") << "the step turned 2, 4 to 4, 2"; });
    rig.lines("key '\nwait 2.5");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().queuePlay, 0);
        EXPECT_EQ(cells(r, 8, 46, 6), "      ") << "\"Que\" is taken away";
        EXPECT_EQ(r.state().markerColor, 2);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    const auto m = movesOf(rig.trace());
    ASSERT_GE(m.size(), 2u);
    // Queued play names the same track as start and end, so the drive stops after that one track.
    EXPECT_EQ(m[m.size() - 2], "E8 04 04") << "queued play of the head; the step plays nothing";
    EXPECT_EQ(m.back(), "E8 05 06") << "the skip goes on from the track playing";
}

}  // namespace
}  // namespace zemo
