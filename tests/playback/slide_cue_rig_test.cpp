// Slide-cue on the whole player.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rig.h"
#include "queue/rig_moves.h"

namespace zemo {
namespace {

using testing::movesOf;

// Six tracks of 3:00 (18:02 with the gap); playing minute 0 after 12 s.
constexpr const char* sixTracks = "3:00,3:00,3:00,3:00,3:00,3:00";

// The bar starts at column 1 with minute 0, so the result is the minute plus one. 0 means that no
// marker is on the row.
int markerColumn(const Rig& r)
{
    for (int col = 1; col <= 80; ++col)
        if (r.cell(5, col).ch == 4)
            return col;
    return 0;
}

TEST(SlideCueRig, UpCuesToSecondOneAndDownPlaysFromTheMinute)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey Right\nwait 0.3");
    rig.check([](Rig& r) { EXPECT_EQ(markerColumn(r), 2) << "minute 1"; });
    rig.lines("key Up\nwait 2.5");
    // After the cue the player holds at 01:01. Track and minute are then both 1, so comparing the
    // two groups of large digits checks the minute without spelling out its shapes.
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_EQ(r.cell(23, 40).ch, 221) << "the pause panel";
        EXPECT_EQ(markerColumn(r), 2);
        EXPECT_EQ(test::cells(r, 9, 25, 7), test::cells(r, 9, 5, 7)) << "the minute digits show 01, as the track digits do";
    });
    rig.lines("key Down\nwait 2.5");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().paused, 0);
        EXPECT_NE(r.cell(23, 40).ch, 221);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    // Up sends a seek to second 1 of the minute, Down a play from second 0 of it to the end of the
    // disc. The order of the last two moves shows that the cue came first.
    const auto m = movesOf(rig.trace());
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "10 01 01 00");
    EXPECT_EQ(m.back(), "E0 01 00 00 18 02 00");
}

TEST(SlideCueRig, CursorWrapsBothWaysAndAnOrdinaryKeyOnlyPlays)
{
    Rig rig({"--disc", sixTracks});
    rig.lines("wait 12\nkey Left\nwait 0.3");
    rig.check([](Rig& r) { EXPECT_EQ(markerColumn(r), 19) << "minute 0 wraps to the last minute, 18"; });
    rig.lines("key Right\nwait 0.3");
    rig.check([](Rig& r) { EXPECT_EQ(markerColumn(r), 1) << "and back to minute 0"; });
    // Two steps right lead from minute 0 to minute 2, which is column 3, and Home leaves the
    // cursor there. E then ends the slide: it starts the play from minute 2 and is not carried out
    // as a command of its own.
    rig.lines("key Right\nwait 0.1\nkey Right\nwait 0.1\nkey Home\nwait 0.1\nkey E\nwait 2.5");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1) << "the E that ended the slide did not eject";
        EXPECT_EQ(markerColumn(r), 3);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    EXPECT_EQ(movesOf(rig.trace()).back(), "E0 02 00 00 18 02 00");
    EXPECT_EQ(rig.trace().find("cmd 30 80"), std::string::npos);
}

}  // namespace
}  // namespace zemo
