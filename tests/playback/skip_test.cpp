// The skip modes against a drive that answers the position the test sets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "disc/records.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

// A 12-track disc of 50:00:00 (3000 s) on a drive that is playing.
class SkipTest : public test::DriveTest<test::TestPlayer> {
protected:
    // The loops below call this again for each case to undo what the last skip changed. It does
    // not clear the recorded commands, nor reset paused, queuePlay or repeatMode, so a test that
    // loops has to do that itself.
    void SetUp() override
    {
        drive.statuses = {4};
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.markerColor = 2;
        s.lastTrack = 12;
        s.lastBarMinute = 50;
        // The disc's length is held in several forms that must agree: 3000 s, minute 50 as a plain
        // number, and 0x50 in BCD. Change them together.
        s.discTotalSeconds = 3000;
        s.discRangeBcd[4] = 0x50;
        s.discRangeBinary[4] = 50;
    }

    // The drive's position: track, time within it, absolute time.
    void at(int track, int relMinute, int relSecond, int absMinute = 10, int absSecond = 0)
    {
        // The bytes stand in the drive's own order, numbers in BCD: the time within the track at
        // elements 3 and 4, the absolute time at 7 and 8. The track skips depend on the first
        // pair, the time skips on the second.
        drive.subQ = {0x01, toBcd(track), 1, toBcd(relMinute), toBcd(relSecond), 0, 0, toBcd(absMinute), toBcd(absSecond), 0};
    }

    // The last play command the drive took.
    std::vector<int> lastPlay()
    {
        // The flush comes first so that commands still on their way to the drive are in the list
        // before it is searched.
        drive.flush();
        // Searching from the end finds the newest play. The mask accepts both kinds, 0xE8 by track
        // and 0xE0 by time; the empty check guards the access to the first byte. If no play was
        // sent the result is empty and matches no expected command.
        for (auto it = drive.commands.rbegin(); it != drive.commands.rend(); ++it)
            if (!it->empty() && ((*it)[0] & 0xF0) == 0xE0)
                return *it;
        return {};
    }
};

TEST_F(SkipTest, TrackSkipPlaysFromTheTargetToTheLastTrack)
{
    struct Case {
        const char* name;
        const char* key;
        int track;
        int relMinute;
        int relSecond;
        int target;
    };
    // The limit is five seconds into the track, minutes included: 0:04 goes back one track, while
    // 0:05 and 1:00 restart track 5. From track 1 the skip back wraps to 12, and from 12 the skip
    // forward wraps to 1.
    const std::vector<Case> cases = {
        {"back at 0:04 goes to the track before", ";", 5, 0, 4, 4},
        {"back at 0:05 restarts the track", ",", 5, 0, 5, 5},
        {"back a minute in restarts the track", "<", 5, 1, 0, 5},
        {"back in the first seconds of track 1 goes to the last", ";", 1, 0, 2, 12},
        {"forward from the last track goes to track 1", "'", 12, 2, 30, 1},
        {"forward", ".", 5, 0, 1, 6},
    };
    for (const Case& c : cases) {
        SetUp();
        drive.commands.clear();
        at(c.track, c.relMinute, c.relSecond);
        s.key = c.key;
        // trackSkip is called directly here, so the test sets the direction itself: 1 for the two
        // forward keys, -1 for the back keys.
        s.skipStep = (c.key == std::string("'") || c.key == std::string(".")) ? 1 : -1;
        trackSkip(t.p);
        EXPECT_EQ(lastPlay(), (std::vector<int>{0xE8, toBcd(c.target), 0x12})) << c.name;
        EXPECT_EQ(s.trackSkipTarget, c.target) << c.name;
        EXPECT_EQ(drive.count(0xE8), 1) << c.name;
    }
}

TEST_F(SkipTest, TrackSkipInQueuePlayOrPauseReturnsToPlainPlay)
{
    struct Case {
        int paused;
        int queuePlay;
        int repeatMode;
    };
    // Pause, queued play and section repeat are tried one at a time. The first two must be cleared
    // by the skip, the repeat mode must survive it.
    for (const Case c : {Case{1, 0, 0}, Case{0, 1, 0}, Case{0, 0, 2}}) {
        SetUp();
        drive.commands.clear();
        s.paused = c.paused;
        s.queuePlay = c.queuePlay;
        s.repeatMode = c.repeatMode;
        // The queue holds 7 and 3 while the drive is on track 5. A skip that took its target from
        // the queue could not give the expected 6.
        s.queueCount = 2;
        s.queue[1] = 7;
        s.queue[2] = 3;
        at(5, 0, 10);
        s.key = "'";
        s.skipStep = 1;
        trackSkip(t.p);
        EXPECT_EQ(lastPlay(), (std::vector<int>{0xE8, 0x06, 0x12}));
        EXPECT_EQ(s.paused, 0);
        EXPECT_EQ(s.queuePlay, 0) << "a skip ends queued play";
        EXPECT_EQ(s.repeatMode, c.repeatMode) << "a skip keeps the repeat mode";
    }
}

// Going back wraps before the start is reached. From 00:15 ten seconds back would still be on the
// disc at 00:05, yet the skip goes to 3000 - 10 = 2990 s, 49:50. A minute back from 01:30 likewise
// gives 3000 - 15 = 2985 s, 49:45. Forward, 49:55 plus 10 s passes 50:00 and gives 00:01.
TEST_F(SkipTest, TimeSkipsWrapAtBothEndsOfTheDisc)
{
    struct Case {
        const char* name;
        const char* key;
        int minute;
        int second;
        int toMinute;
        int toSecond;
    };
    const std::vector<Case> cases = {
        {"ten back from 00:15 wraps to the end less 10 s", "[", 0, 15, 49, 50},
        {"ten forward past the end wraps to 00:01", "]", 49, 55, 0, 1},
        {"ten forward", "]", 10, 55, 11, 5},
        {"ten back", "[", 10, 5, 9, 55},
        {"minute back from 01:30 wraps to the end less 15 s", "{", 1, 30, 49, 45},
        {"minute forward past the end wraps to 00:01", "}", 49, 30, 0, 1},
        {"minute forward", "}", 10, 20, 11, 20},
        {"minute back", "{", 10, 20, 9, 20},
    };
    for (const Case& c : cases) {
        SetUp();
        drive.commands.clear();
        at(3, 1, 0, c.minute, c.second);
        s.key = c.key;
        const std::string k = c.key;
        if (k == "[" || k == "]")
            tenSecondSkip(t.p);
        else
            minuteSkip(t.p);
        // The command carries start and end as minute, second and frame in BCD; the end is the end
        // of the disc, 50:00:00.
        EXPECT_EQ(lastPlay(), (std::vector<int>{0xE0, toBcd(c.toMinute), toBcd(c.toSecond), 0, 0x50, 0, 0})) << c.name;
        EXPECT_EQ(drive.count(0xE0), 1) << c.name;
    }
}

// The section runs from minute 5 to 20 and the skip goes from 10:00 to 10:10, inside it. The play
// must still end at 50:00, not at the finish mark.
TEST_F(SkipTest, TimeSkipInSpanRepeatPlaysToTheEndOfTheDisc)
{
    s.repeatMode = 2;
    s.sectionMarksBcd[1] = 0x05;
    s.sectionMarksBcd[4] = 0x20;
    at(3, 1, 0, 10, 0);
    s.key = "]";
    tenSecondSkip(t.p);
    EXPECT_EQ(lastPlay(), (std::vector<int>{0xE0, 0x10, 0x10, 0, 0x50, 0, 0}));
    EXPECT_EQ(s.repeatMode, 2);
    // SetUp left the colour at 2, so 11 shows that the skip itself set the section repeat colour.
    EXPECT_EQ(s.markerColor, 11);
}

}  // namespace
}  // namespace zemo
