/*
 * Calls the repeat, mark, section and message functions directly on a test player with no drive
 * behind it, then compares the player state and the screen cells with fixed expectations. Every
 * handler works on the one PlayerState inside the test player, so the tests choose the position,
 * marks and mode by writing its fields and read the results back from the same place. The order of
 * calls matters, because a repeat or section key acts on the mode and panel left by the key before
 * it. Table cases therefore either run the set-up again or build a fresh player.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/records.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

// A 12-track disc of 60:00:00, set up, playing in normal mode.
class RepeatTest : public ::testing::Test {
protected:
    // Runs before each test and is also called by hand between table cases. It resets only the
    // fields written here; anything else a test has changed must be cleared separately.
    void SetUp() override
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.markerColor = 2;
        s.lastTrack = 12;
        s.trackRangeFirst = 1;
        s.trackRangeLast = 12;
        // Only the finish minute is written, in BCD and in binary. The other entries stay at zero,
        // which gives the range 0:00:00 to 60:00:00.
        s.discRangeBcd[4] = 0x60;
        s.discRangeBinary[4] = 60;
        // The marks start out as the whole disc. Entries 1 to 3 are the begin minute, second and
        // frame, and 4 to 6 are the same for the finish.
        for (int k = 1; k <= 6; ++k) {
            s.sectionMarksBcd[k] = s.discRangeBcd[k];
            s.sectionMarksBinary[k] = s.discRangeBinary[k];
        }
    }

    // The position the main loop last read: track, absolute minute, second, frame.
    void at(int track, int minute, int second, int frame = 0)
    {
        // The position is held in BCD, so track 12 is stored as 0x12. The time within the track is
        // left alone.
        s.subQ[2] = toBcd(track);
        s.subQ[8] = toBcd(minute);
        s.subQ[9] = toBcd(second);
        s.subQ[10] = toBcd(frame);
    }

    // The result counts from 0 while the state counts from 1: element 0 is the begin minute,
    // element 3 the finish minute and element 4 the finish second.
    std::vector<int> marks() const
    {
        std::vector<int> v;
        for (int k = 1; k <= 6; ++k)
            v.push_back(s.sectionMarksBinary[k]);
        return v;
    }

    std::vector<int> marksBcd() const
    {
        std::vector<int> v;
        for (int k = 1; k <= 6; ++k)
            v.push_back(s.sectionMarksBcd[k]);
        return v;
    }

    // Covers rows 7 to 12, columns 57 to 78, and stops at the first row that holds anything but
    // spaces.
    bool panelAreaBlank() const
    {
        for (int row = 7; row <= 12; ++row)
            if (t.text(row, 57, 22) != std::string(22, ' '))
                return false;
        return true;
    }

    test::TestPlayer t;
    // Bound to the player declared just above; members are initialised in order of declaration, so
    // t has to come first.
    PlayerState& s = t.p.s;
};

// Three presses go round the full cycle, 0 to 1 to 2 to 0. The marker colour follows the mode: 13
// for track repeat, 11 for span repeat and 2 for normal play.
TEST_F(RepeatTest, RepeatKeyCyclesTrackSpanAndNormal)
{
    cycleRepeatMode(t.p);
    EXPECT_EQ(s.repeatMode, 1);
    EXPECT_EQ(s.markerColor, 13);
    EXPECT_EQ(s.repeatPanelKind, 1);
    EXPECT_EQ(t.text(9, 62, 13), "Track  Repeat");
    EXPECT_EQ(t.text(10, 64, 10), " 1   Begin");
    EXPECT_EQ(t.text(11, 64, 11), "12   Finish");

    cycleRepeatMode(t.p);
    EXPECT_EQ(s.repeatMode, 2);
    EXPECT_EQ(s.markerColor, 11);
    EXPECT_EQ(s.repeatPanelKind, 2);
    EXPECT_EQ(t.text(7, 57, 22), " Begin  Repeat  Finish");
    // The begin values stand at column 59 and the finish values at column 75, right-aligned in two
    // columns, so minute 0 reads as a space and a zero.
    EXPECT_EQ(t.text(9, 59, 2), " 0");
    EXPECT_EQ(t.text(9, 65, 6), "Minute");
    EXPECT_EQ(t.text(9, 75, 2), "60");
    EXPECT_EQ(t.text(11, 65, 5), "Frame");
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(s.playRange[k], s.sectionMarksBcd[k]) << "the span is loaded for the next play";

    cycleRepeatMode(t.p);
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.markerColor, 2);
    EXPECT_EQ(s.repeatPanelKind, 0);
    EXPECT_TRUE(panelAreaBlank());
}

TEST_F(RepeatTest, MarkKeys)
{
    struct Step {
        const char* key;  // "B" or "F"
        int minute;
        int second;
        std::vector<int> marks;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The begin mark must stay before the finish mark. With begin at 5:00, a finish at 3:00 sends
    // begin back to 0:00; with finish at 3:00, a begin at 4:10 sends finish on to 60:00.
    const std::vector<Case> cases = {
        {"begin in normal play", {{"B", 5, 0, {5, 0, 0, 60, 0, 0}}}},
        {"finish before begin moves begin to the start",
         {{"B", 5, 0, {5, 0, 0, 60, 0, 0}}, {"F", 3, 0, {0, 0, 0, 3, 0, 0}}}},
        {"begin after finish moves finish to the end",
         {{"F", 3, 0, {0, 0, 0, 3, 0, 0}}, {"B", 4, 10, {4, 10, 0, 60, 0, 0}}}},
        {"a span inside", {{"B", 2, 30, {2, 30, 0, 60, 0, 0}}, {"F", 7, 15, {2, 30, 0, 7, 15, 0}}}},
    };
    for (const Case& c : cases) {
        SetUp();
        // The set-up does not touch these fields, so what the previous case left in them would
        // carry over.
        s.beginMarkSeconds = s.finishMarkSeconds = 0;
        s.repeatPanelKind = 0;
        for (const Step& step : c.steps) {
            at(3, step.minute, step.second);
            if (std::string(step.key) == "B")
                setBeginMark(t.p);
            else
                setFinishMark(t.p);
            EXPECT_EQ(marks(), step.marks) << c.name << " after " << step.key;
            // Each mark has a BCD copy and a binary copy that must agree, and the play range must
            // follow at once: minute 60 is 60 in binary and 0x60 in BCD.
            for (int k = 1; k <= 6; ++k) {
                EXPECT_EQ(s.sectionMarksBcd[k], toBcd(step.marks[static_cast<std::size_t>(k - 1)])) << c.name;
                EXPECT_EQ(s.playRange[k], s.sectionMarksBcd[k]) << c.name;
            }
        }
        EXPECT_EQ(s.repeatMode, 0) << "marks do not change the mode: " << c.name;
        EXPECT_EQ(s.repeatPanelKind, 2) << c.name;
        const std::vector<int> m = marks();
        auto two = [](int n) { return n < 10 ? " " + std::to_string(n) : std::to_string(n); };
        // Row 9 holds the minutes and row 10 the seconds, so this pair checks the begin minute and
        // the finish second.
        EXPECT_EQ(t.text(9, 59, 2), two(m[0])) << c.name;
        EXPECT_EQ(t.text(10, 75, 2), two(m[4])) << c.name;
    }
}

// In track repeat the same two keys take the track from the position and ignore its time. The
// range is kept in binary and the play fields in BCD, so track 11 becomes 0x11.
TEST_F(RepeatTest, MarkKeysInTrackRepeatSetTheTrackRange)
{
    cycleRepeatMode(t.p);
    at(4, 10, 0);
    setBeginMark(t.p);
    EXPECT_EQ(s.trackRangeFirst, 4);
    EXPECT_EQ(s.playStartTrack, 0x04);
    EXPECT_EQ(t.text(10, 64, 2), " 4");
    at(11, 50, 0);
    setFinishMark(t.p);
    EXPECT_EQ(s.trackRangeLast, 11);
    EXPECT_EQ(s.playEndTrack, 0x11);
    EXPECT_EQ(t.text(11, 64, 2), "11");
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 60, 0, 0})) << "the marks stay";
}

// The strip and the mode move separately: three presses take the strip through 1, 2 and 0 while
// the mode goes 2, 2, 0.
TEST_F(RepeatTest, SectionKeyDrawsTheStripBetweenTheMarkMinutes)
{
    s.sectionMarksBinary[1] = 3;
    s.sectionMarksBinary[4] = 7;
    cycleSectionRepeat(t.p);
    EXPECT_EQ(s.repeatMode, 2);
    EXPECT_EQ(s.markerColor, 11);
    EXPECT_EQ(s.sectionStrip, 1);
    // Minute m sits in column m + 1, so marks at 3 and 7 fill columns 4 to 8. The text read starts
    // one column earlier and ends one later, to show that the strip does not spill over.
    EXPECT_EQ(t.text(4, 3, 7), " " + cp(22, 5) + " ");
    EXPECT_EQ(t.at(4, 4).attr, 0x07);

    cycleSectionRepeat(t.p);
    EXPECT_EQ(s.repeatMode, 2) << "the second S only takes the strip away";
    EXPECT_EQ(s.sectionStrip, 2);

    cycleSectionRepeat(t.p);
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.markerColor, 2);
    EXPECT_EQ(s.sectionStrip, 0);
}

TEST_F(RepeatTest, StripColumnsStayOnTheRow)
{
    struct Case {
        int begin;
        int finish;
        int from;  // 0: nothing drawn
        int to;
    };
    // A finish minute past the row is cut at column 80. Nothing is drawn when the begin minute is
    // after the finish or when the strip would start beyond column 80, as minute 80 would at
    // column 81.
    const std::vector<Case> cases = {
        {3, 7, 4, 8}, {0, 0, 1, 1}, {70, 95, 71, 80}, {9, 4, 0, 0}, {80, 99, 0, 0}, {165, 165, 0, 0},
    };
    for (const Case& c : cases) {
        // A new player for each case keeps the previous strip's cells off the row.
        test::TestPlayer fresh;
        fresh.p.s.sectionMarksBinary[1] = c.begin;
        fresh.p.s.sectionMarksBinary[4] = c.finish;
        cycleSectionRepeat(fresh.p);
        // The strip counts as on even in the cases where no cell is drawn.
        EXPECT_EQ(fresh.p.s.sectionStrip, 1);
        for (int col = 1; col <= 80; ++col) {
            const bool inStrip = c.from > 0 && col >= c.from && col <= c.to;
            EXPECT_EQ(fresh.at(4, col).ch == 22, inStrip) << c.begin << "-" << c.finish << " column " << col;
        }
    }
}

// When span repeat was chosen with its panel, the section key ends it at the first press, without
// the in-between step that removes a strip. The next press turns span repeat on again, still with
// no strip.
TEST_F(RepeatTest, SectionKeyWithTheSpanPanelDrawsNoStrip)
{
    cycleRepeatMode(t.p);
    cycleRepeatMode(t.p);  // span repeat with its panel
    cycleSectionRepeat(t.p);
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.sectionStrip, 0);
    cycleSectionRepeat(t.p);
    EXPECT_EQ(s.repeatMode, 2);
    EXPECT_EQ(s.sectionStrip, 0);
    for (int col = 1; col <= 80; ++col)
        EXPECT_NE(t.at(4, col).ch, 22);
}

TEST_F(RepeatTest, SpanRepeatEndsAfterTwentyFivePassesOrAKey)
{
    struct Case {
        const char* name;
        bool strip;             // span repeat chosen with "S" (strip) or "R" "R" (panel)
        std::string keyAtPass;  // typed before this pass's check
        int keyPass;
        int endsAfterPass;  // 0: still on after 30
    };
    // Without a key the mode ends at pass 25. P, B and F leave the count running, so a P at pass
    // 24 still gives 25, while another key ends the mode at the pass that finds it.
    const std::vector<Case> cases = {
        {"panel, no key", false, "", 0, 25},
        {"strip, no key", true, "", 0, 25},
        {"any other key", false, "x", 3, 3},
        {"any other key with the strip", true, "j", 2, 2},
        {"P keeps it", false, "P", 24, 25},
        {"b keeps it", false, "b", 10, 25},
        {"F keeps it", true, "F", 1, 25},
    };
    for (const Case& c : cases) {
        test::TestPlayer fresh;
        PlayerState& f = fresh.p.s;
        // A fresh player has not been through the fixture's set-up, so the track numbers are
        // filled in here.
        f.lastTrack = 12;
        f.trackRangeLast = 12;
        if (c.strip) {
            cycleSectionRepeat(fresh.p);
        } else {
            cycleRepeatMode(fresh.p);
            cycleRepeatMode(fresh.p);
        }
        ASSERT_EQ(f.repeatMode, 2);
        int ended = 0;
        // The limit of 30 stops the loop if the mode never ends; ended then stays 0 and the
        // comparison fails.
        for (int pass = 1; pass <= 30 && ended == 0; ++pass) {
            // A key pass of 0 never matches, because passes count from 1.
            if (pass == c.keyPass)
                fresh.keys.queue.push_back(c.keyAtPass);
            checkSpanRepeatEnd(fresh.p);
            if (f.repeatMode != 2)
                ended = pass;
        }
        EXPECT_EQ(ended, c.endsAfterPass) << c.name;
        EXPECT_EQ(f.repeatMode, 0) << "back to normal play: " << c.name;
        EXPECT_EQ(f.markerColor, 2) << c.name;
        EXPECT_EQ(f.repeatPanelKind, 0) << c.name;
        EXPECT_EQ(f.sectionStrip, 0) << c.name;
    }
}

TEST_F(RepeatTest, MessageFieldIsBlankedInInkOnPaper)
{
    // The x's cover columns 25 to 64 and the field is columns 30 to 59, so five must survive on
    // each side.
    t.screen.locate(23, 25);
    t.screen.print(std::string(40, 'x'));
    clearMessageField(t.p);
    EXPECT_EQ(t.text(23, 25, 40), std::string(5, 'x') + std::string(30, ' ') + std::string(5, 'x'));
    // Paper 1 is the high half of the attribute and ink 15 the low half, giving 0x1F.
    EXPECT_EQ(t.at(23, 30).attr, 0x1F);
    EXPECT_EQ(t.screen.cursorRow(), 23);
    EXPECT_EQ(t.screen.cursorColumn(), 30);
}

// Track 17 tells the encodings apart: it is 0x17 in BCD but would be 0x11 as a plain number.
TEST_F(RepeatTest, TrackRangeGoesOutInBcd)
{
    s.trackRangeFirst = 3;
    s.trackRangeLast = 17;
    encodeTrackRange(t.p);
    EXPECT_EQ(s.playStartTrack, 0x03);
    EXPECT_EQ(s.playEndTrack, 0x17);
}

}  // namespace
}  // namespace zemo
