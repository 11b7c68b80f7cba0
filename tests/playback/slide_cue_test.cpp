// Slide-cue: the cursor keys steer the minute-bar marker; up cues, down plays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "disc/records.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

// A 45-minute disc (45:30), the marker standing at minute `from`.
class SlideCueTest : public test::DriveTest<test::TestPlayer> {
protected:
    // Link setup comes before the clearing, so its commands do not count as moves. The marker
    // fields and the drive's absolute minute all start at the same minute. A test that wants
    // another marker colour must set it after this call, which puts it back to 2.
    void start(int from)
    {
        test::FakeDrive::setUpLink(t);
        drive.commands.clear();
        t.keys.queue.clear();
        drive.statuses = {4};
        drive.subQ = {0x01, 0x03, 1, 0, 0x10, 0, 0, toBcd(from), 0x10, 0};
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.markerColor = 2;
        s.lastTrack = 9;
        s.lastBarMinute = 45;
        s.discRangeBcd[4] = 0x45;
        s.discRangeBcd[5] = 0x30;
        s.discRangeBinary[4] = 45;
        s.discRangeBinary[5] = 30;
        s.markerMinute = from;
        s.markerShownMinute = from;
    }

    // Types the keys after the first, then runs the slide from the first.
    void slide(const std::vector<std::string>& keys)
    {
        // The first key goes into s.key, as the one that opened the slide, and the rest wait in
        // the queue for slideCue to read. The list must hold at least one key, since front() is
        // taken from it.
        for (std::size_t i = 1; i < keys.size(); ++i)
            t.keys.queue.push_back(keys[i]);
        s.key = keys.front();
        slideCue(t.p);
    }

    // Keeps the seeks (0x10) and the plays (0xE0 to 0xEF) in the order sent and drops other
    // commands, so a whole slide can be compared with one list.
    std::vector<std::vector<int>> moves()
    {
        drive.flush();
        std::vector<std::vector<int>> v;
        for (const auto& c : drive.commands)
            if (!c.empty() && (c[0] == 0x10 || (c[0] & 0xF0) == 0xE0))
                v.push_back(c);
        return v;
    }
};

const std::string right = extendedKey(scan::right);
const std::string left = extendedKey(scan::left);
const std::string up = extendedKey(scan::up);
const std::string down = extendedKey(scan::down);
const std::string home = extendedKey(scan::home);

// The end position is the 45:30:00 that start() sets as the disc's length; the two must be changed
// together.
std::vector<int> playFrom(int minute) { return {0xE0, toBcd(minute), 0, 0, 0x45, 0x30, 0}; }

// The opening key already moves the cursor: from minute 12, Right and then Down play from 13. The
// bar's cells run from 0 to 45, so Right at 45 gives 0 and Left at 0 gives 45. The single expected
// move also shows that moving the cursor sends nothing to the drive.
TEST_F(SlideCueTest, CursorWrapsAndPlaysFromItsMinute)
{
    struct Case {
        const char* name;
        int from;
        std::vector<std::string> keys;
        int minute;
    };
    const std::vector<Case> cases = {
        {"right goes to the minute after the one playing", 12, {right, down}, 13},
        {"right at the last cell wraps to minute 0", 45, {right, down}, 0},
        {"left at minute 0 wraps to the last cell", 0, {left, down}, 45},
        {"two lefts", 20, {left, left, down}, 18},
        {"an ordinary key ends the slide", 7, {right, right, "A"}, 9},
        {"home and end leave the cursor", 30, {right, home, extendedKey(scan::end), down}, 31},
    };
    for (const Case& c : cases) {
        start(c.from);
        slide(c.keys);
        EXPECT_EQ(moves(), (std::vector<std::vector<int>>{playFrom(c.minute)})) << c.name;
        EXPECT_EQ(s.markerMinute, c.minute) << c.name;
        // Were the key left in s.key, the caller could take it for a command after the slide had
        // ended.
        EXPECT_EQ(s.key, "") << "the key that ended the slide is dropped: " << c.name;
        EXPECT_TRUE(t.keys.queue.empty()) << c.name;
    }
}

// The cue does not end the slide. The same slideCue call goes on reading keys, so Down then plays
// from the minute the cursor is on.
TEST_F(SlideCueTest, UpCuesToSecondOneAndDownPlaysFromTheMinute)
{
    start(11);
    slide({right, up, down});
    EXPECT_EQ(moves(), (std::vector<std::vector<int>>{{0x10, 0x12, 0x01, 0x00}, playFrom(12)}))
        << "the cue seeks to 12:01, down plays from 12:00:00";
    EXPECT_EQ(s.paused, 0) << "the play takes the pause away";
}

TEST_F(SlideCueTest, UpArrowLeavesThePlayerPausedOnTheCursor)
{
    start(11);
    // The drive still reports minute 11 after the cue: the refresh must not
    // take the cursor back there.
    drive.subQ[7] = 0x11;
    // The right arrow, the cue, then a key that never comes: the slide waits.
    EXPECT_THROW(slide({right, up}), ScriptEnded);
    // The slide was cut off while waiting for a key, so this is the state it holds between the cue
    // and the next key: paused, cursor still on 12, one seek and no play.
    EXPECT_EQ(s.paused, 1);
    EXPECT_EQ(s.markerMinute, 12);
    EXPECT_EQ(drive.count(0x10), 1);
    EXPECT_EQ(drive.count(0xE0), 0);
}

// The repeat fields are set after start(), which would otherwise overwrite the marker colour. The
// slide returns the mode to 0 and the colour from 13 to 2, but repeatPanelKind stays 1, so mode
// and panel can differ afterwards.
TEST_F(SlideCueTest, SlideEndsTrackRepeatButKeepsItsPanel)
{
    start(5);
    s.repeatMode = 1;
    s.repeatPanelKind = 1;
    s.markerColor = 13;
    slide({right, down});
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.markerColor, 2);
    EXPECT_EQ(s.repeatPanelKind, 1);
}

}  // namespace
}  // namespace zemo
