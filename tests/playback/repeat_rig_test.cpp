// Repeat modes, marks and the section strip on the whole player.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rig.h"
#include "queue/rig_moves.h"

namespace zemo {
namespace {

using test::cells;
using testing::movesOf;

// Six tracks of 3:00 (18:02 with the gap); playing from the start after 12 s.
constexpr const char* sixTracks = "3:00,3:00,3:00,3:00,3:00,3:00";

// The colour the minute-bar marker is drawn in, wherever it stands.
int markerColour(const Rig& r)
{
    // The marker is found by its character, as its column changes with the minute. The mask leaves
    // the foreground colour and drops the background bits of the attribute.
    for (int col = 1; col <= 80; ++col)
        if (r.cell(5, col).ch == 4)
            return r.cell(5, col).attr & 0x0F;
    // The mask can only give 0 to 15, so -1 matches no colour and a missing marker fails the
    // comparison.
    return -1;
}

// Plays from the start of a minute through slide-cue: the cursor starts on
// the minute playing and moves `minutes` to the right.
std::string slideOn(int minutes)
{
    std::string s;
    for (int i = 0; i < minutes; ++i)
        s += "key Right\nwait 0.1\n";
    // Down ends the slide and starts the play; the wait gives that play time to begin before the
    // next keys. With 2 minutes the script is two Right presses and then Down.
    return s + "key Down\nwait 2.5";
}

// R steps through three states: track repeat with marker colour 13, section repeat with colour 11,
// then normal play with colour 2. The second press uses a small r, so both cases of the letter
// must work.
TEST(RepeatRig, RepeatKeyThreeTimes)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey R\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(cells(r, 9, 62, 13), "Track  Repeat");
        EXPECT_EQ(cells(r, 10, 64, 10), " 1   Begin");
        EXPECT_EQ(cells(r, 11, 64, 11), " 6   Finish");
        EXPECT_EQ(markerColour(r), 13);
    });
    rig.lines("key r\nwait 0.3");
    rig.check([](Rig& r) {
        // No marks have been set here, so the section panel shows the whole disc, minute 0 to
        // minute 18.
        EXPECT_EQ(cells(r, 7, 57, 22), " Begin  Repeat  Finish");
        EXPECT_EQ(cells(r, 9, 59, 19), " 0    Minute    18 ");
        EXPECT_EQ(markerColour(r), 11);
    });
    rig.lines("key R\nwait 0.3");
    rig.check([](Rig& r) {
        for (int row = 7; row <= 12; ++row)
            EXPECT_EQ(cells(r, row, 57, 22), std::string(22, ' ')) << "row " << row;
        EXPECT_EQ(markerColour(r), 2);
        EXPECT_EQ(r.state().repeatMode, 0);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

// The finish mark is set before the begin mark. Begin stands at 5, two steps left bring the play
// to minute 3, and F12 marks the finish there. A section from 5 to 3 cannot be played, so begin
// falls back to 0 and the section becomes 0 to 3.
TEST(RepeatRig, BeginAtFiveThenFinishAtThree)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12").lines(slideOn(5)).lines("key B\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 0) << "a mark keeps normal play";
        EXPECT_EQ(cells(r, 9, 59, 2), " 5");
        EXPECT_EQ(cells(r, 9, 75, 2), "18") << "the finish mark is the end of the disc";
    });
    rig.lines("key R\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatPanelKind, 0) << "the next R only takes the panel away";
        EXPECT_EQ(r.state().repeatMode, 0);
    });
    rig.lines("key Left\nwait 0.1\nkey Left\nwait 0.1\nkey Down\nwait 2.5\nkey F12\nwait 0.3");
    rig.check([](Rig& r) {
        const PlayerState& s = r.state();
        // Elements 1 and 2 hold the minute and second of the begin mark, element 4 the minute of
        // the finish mark.
        EXPECT_EQ(s.sectionMarksBinary[1], 0);
        EXPECT_EQ(s.sectionMarksBinary[2], 0);
        EXPECT_EQ(s.sectionMarksBinary[4], 3);
        EXPECT_EQ(cells(r, 9, 59, 2), " 0");
        EXPECT_EQ(cells(r, 9, 75, 2), " 3");
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

// The second slide starts from the minute then playing, so slideOn(4) after slideOn(3) ends at
// minute 7, not 4. The first S turns section repeat on with its strip, the second removes only the
// strip, and the third ends the repeat.
TEST(RepeatRig, SectionStripForMarksAtThreeAndSeven)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12").lines(slideOn(3)).lines("key B\nwait 0.3").lines(slideOn(4)).lines("key F\nwait 0.3");
    // R comes first to take away the panel that the marks opened; it does not change the repeat
    // mode.
    rig.lines("key R\nwait 0.3\nkey S\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 2);
        // Minute m stands in column m + 1, so marks at 3 and 7 fill columns 4 to 8. Comparing two
        // conditions checks both sides: the character must be there inside the strip and absent
        // outside it.
        for (int col = 1; col <= 80; ++col)
            EXPECT_EQ(r.cell(4, col).ch == 22, col >= 4 && col <= 8) << "column " << col;
        EXPECT_EQ(r.cell(4, 4).attr, 0x07);
        EXPECT_EQ(markerColour(r), 11);
    });
    rig.lines("key S\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 2);
        EXPECT_EQ(cells(r, 4, 1, 80), std::string(80, ' '));
    });
    rig.lines("key S\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 0);
        EXPECT_EQ(markerColour(r), 2);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(RepeatRig, SpanPlaysTwentyFiveTimesThenTheWholeDisc)
{
    Rig rig({"--disc", sixTracks});
    // A span of about three seconds, then span repeat through "R" "R".
    rig.lines("wait 12\nkey B\nwait 3\nkey F\nwait 0.3\nkey R\nwait 0.3\nkey R\nwait 0.3\nkey R\nwait 0.3\nkey P\nwait 150");
    // The first R takes the panel away, the second gives track repeat and the third span repeat.
    // 25 passes of about 3 s are some 75 s of play, so the 150 s wait leaves room for the seeks
    // between them.
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().repeatMode, 0);
        EXPECT_EQ(r.state().repeatPanelKind, 0);
        EXPECT_EQ(markerColour(r), 2);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    const auto m = movesOf(rig.trace());
    // The span's exact start and finish depend on when the keys landed, so its command is looked
    // up in the trace. It starts within the first ten seconds of the disc, and from character 12
    // on, where the end position stands, it differs from the disc's end 18 02 00.
    std::string span;
    for (const auto& c : m)
        if (c.rfind("E0 00 0", 0) == 0 && c.substr(12) != "18 02 00")
            span = c;
    // Without a span command the count below would compare against an empty string, so the test
    // stops here.
    ASSERT_FALSE(span.empty());
    EXPECT_EQ(test::countOf(m, span), 25);
    EXPECT_EQ(m.back(), "E0 00 00 00 18 02 00") << "after the 25th pass the whole disc plays";
}

// A single digit is accepted without Enter once the wait is over. Starting 5 and ending 2 are put
// in order, so the drive is told to play 2 to 5.
TEST(RepeatRig, NumberedPlayPrompts)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey N\nwait 0.3");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 23, 30, 16), "Starting Track: "); });
    rig.lines("key 5\nwait 1.5");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 23, 30, 16), "  Ending Track: "); });
    rig.lines("key 2\nwait 3");
    EXPECT_EQ(rig.run(), 0) << rig.error();
    EXPECT_EQ(movesOf(rig.trace()).back(), "E8 02 05");
}

}  // namespace
}  // namespace zemo
