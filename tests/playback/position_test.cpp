// Position arithmetic and the disc geometry: the disc length from the table
// of contents, the disc range per drive type, the last track by its three
// ways, the track start, and the wrap rules of the skip targets.

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_drive.h"
#include "link/link.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::TestPlayer;

// Command codes that the drive tests look for among the commands the fake drive has recorded, to
// count polls and reads or to check which came first.
constexpr int cmdSeekLeadIn = 0x11;
constexpr int cmdSubQ = 0x50;
constexpr int cmdBusy = 0x70;
constexpr int cmdPlayHere = 0xC0;

// A SubQ from its BCD bytes: track, relative MSF, absolute MSF.
SubQ record(int track, Msf rel, Msf abs)
{
    // Both positions and the track number go in as BCD, so a caller writes 0x34 for 34. Indices
    // start at 1: the ten-byte answers given to the fake drive further down hold the same fields
    // one place earlier, with the track at 1 and the absolute minute at 7.
    SubQ q;
    q[1] = 0x01;
    q[2] = track;
    q[3] = 0x01;
    q[4] = rel.minute;
    q[5] = rel.second;
    q[6] = rel.frame;
    q[8] = abs.minute;
    q[9] = abs.second;
    q[10] = abs.frame;
    return q;
}

TEST(PositionArithmetic, DiscLengthFromTheTableOfContents)
{
    // The length is a 16-bit count of seconds, high byte first: 15 * 256 + 160 = 4000, which is
    // 66:40. Frames come as a plain number and pass through unchanged, except in the BCD end,
    // where 30 becomes 0x30.
    struct Case {
        int hi, lo, frames;
        int total, minutes, seconds;
        int endBcd[3];
    };
    const Case cases[] = {
        {15, 160, 30, 4000, 66, 40, {0x66, 0x40, 0x30}},
        {0, 59, 74, 59, 0, 59, {0x00, 0x59, 0x74}},
        {16, 248, 0, 4344, 72, 24, {0x72, 0x24, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.toc[16] = c.hi;
        s.toc[17] = c.lo;
        s.toc[18] = c.frames;
        // 0x80 matches none of the end minutes in the table, so an overwritten mark would show in
        // the last check.
        s.sectionMarksBcd[4] = 0x80;  // the finish mark before the length was known
        readDiscLength(t.p);
        EXPECT_EQ(s.discTotalSeconds, c.total);
        EXPECT_EQ(s.discMinutes, c.minutes);
        EXPECT_EQ(s.discSeconds, c.seconds);
        EXPECT_EQ(s.discFrames, c.frames);
        // Indices 4 to 6 hold the minute, second and frame of the end. The section marks take the
        // new end in their binary form only.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.discRangeBcd[4 + k], c.endBcd[k]);
            EXPECT_EQ(fromBcd(s.discRangeBcd[4 + k]), s.discRangeBinary[4 + k]);
            EXPECT_EQ(s.sectionMarksBinary[4 + k], s.discRangeBinary[4 + k]);
        }
        EXPECT_EQ(s.sectionMarksBcd[4], 0x80) << "the BCD finish mark keeps its value";
    }
}

TEST(PositionArithmetic, DiscRangeStartsOneSecondInOnTheCdr3600)
{
    for (int type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.driveType = type;
        const int endBcd[3] = {0x66, 0x40, 0x30};
        const int endInt[3] = {66, 40, 30};
        // The end is put in by hand in both forms, in place of readDiscLength, because
        // loadDiscRange has to carry each form into its own play range.
        for (int k = 0; k < 3; ++k) {
            s.discRangeBcd[4 + k] = endBcd[k];
            s.discRangeBinary[4 + k] = endInt[k];
        }
        loadDiscRange(t.p);
        const int second = type == 5 ? 1 : 0;
        EXPECT_EQ(s.playRange[1], 0);
        EXPECT_EQ(s.playRange[2], second);
        EXPECT_EQ(s.playRangeInt[2], second);
        EXPECT_EQ(s.playRange[3], 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.playRange[4 + k], endBcd[k]);
            EXPECT_EQ(s.playRangeInt[4 + k], endInt[k]);
        }
    }
}

TEST(PositionArithmetic, LastTrackFromTheTableOfContentsByDriveType)
{
    // Each candidate byte holds a different number, so the one taken shows.
    for (int type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.driveType = type;
        s.toc[169] = 0x12;  // plain number 18, not BCD 12
        s.toc[116] = 7;
        s.toc[123] = 23;
        lastTrackFromToc(t.p);
        // Types outside the three groups, such as 6 or 10, must end with 0 although all three
        // bytes are filled.
        int expected = 0;
        if (type == 3 || type == 4)
            expected = 18;
        else if (type == 5)
            expected = 7;
        else if (type >= 7 && type <= 9)
            expected = 23;
        EXPECT_EQ(s.lastTrack, expected);
    }
    TestPlayer t;
    t.p.s.driveType = 7;
    lastTrackFromToc(t.p);
    EXPECT_EQ(t.p.s.lastTrack, 0) << "a byte of 0 gives no last track";
}

TEST(PositionArithmetic, TrackStartBorrowsASecondForNegativeFrames)
{
    struct Case {
        const char* what;
        Msf rel, abs;  // BCD
        Msf start;     // plain
    };
    // Frames count 75 to the second. In the first case 10 - 30 gives -20, so a second is borrowed:
    // 55 frames, then 34 - 1 - 20 = 13 seconds. Across a minute, 0 - 74 becomes 1 frame, the
    // seconds fall to -1 and borrow in turn to give 59, and the minutes are 5 - 1 - 1 = 3. A
    // negative result as a whole becomes 0:00:00.
    const Case cases[] = {
        {"borrow", {0x02, 0x20, 0x30}, {0x12, 0x34, 0x10}, {10, 13, 55}},
        {"no borrow", {0x02, 0x20, 0x30}, {0x12, 0x34, 0x40}, {10, 14, 10}},
        {"equal frames", {0x00, 0x05, 0x20}, {0x00, 0x07, 0x20}, {0, 2, 0}},
        {"borrow across a minute", {0x01, 0x00, 0x74}, {0x05, 0x00, 0x00}, {3, 59, 1}},
        // In the pre-gap the track time counts down and the difference falls before the disc.
        {"before the disc", {0x00, 0x01, 0x45}, {0x00, 0x00, 0x30}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlayer t;
        t.p.s.subQ = record(0x03, c.rel, c.abs);
        EXPECT_EQ(trackStartPosition(t.p), c.start);
    }
}

TEST(PositionArithmetic, SkipTargetWrapsAtBothEnds)
{
    struct Case {
        SkipRule rule;
        int total, target, step, expected;
    };
    // Going down, 15 - 10 = 5 wraps to 10 seconds before the end, while 20 - 10 = 10 stands. By
    // the minute, 90 - 60 = 30 wraps to 15 seconds before the end, while 60 stands. Going up,
    // landing exactly on the total of 3000 is allowed and anything past it goes to second 1, not
    // 0.
    const Case cases[] = {
        {SkipRule::tenSecond, 3000, 15, -10, 2990},
        {SkipRule::tenSecond, 3000, 2995, 10, 1},
        {SkipRule::tenSecond, 3000, 20, -10, 10},
        {SkipRule::tenSecond, 3000, 2990, 10, 3000},
        {SkipRule::minute, 3000, 90, -60, 2985},
        {SkipRule::minute, 3000, 120, -60, 60},
        {SkipRule::minute, 3000, 2950, 60, 1},
        {SkipRule::minute, 3000, 100, 60, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.rule) << " " << c.target << " " << c.step);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.discTotalSeconds = c.total;
        s.skipTargetSeconds = c.target;
        s.skipStep = c.step;
        stepSkipTarget(t.p, c.rule);
        EXPECT_EQ(s.skipTargetSeconds, c.expected);
        // The minute and second must follow the wrapped target. The sum alone would also accept
        // 48:110 for 2990, hence the separate limit on the seconds.
        EXPECT_EQ(s.skipTargetMinute * 60 + s.skipTargetSecond, c.expected);
        EXPECT_LT(s.skipTargetSecond, 60);
    }
}

TEST(PositionArithmetic, TrackNumberStaysWithinTheDisc)
{
    struct Case {
        int lastTrack, target, step, expected;
    };
    // Tracks run from 1 to the last: 12 + 1 gives 1 and 1 - 1 gives 12. With a single track both
    // directions stay on 1.
    const Case cases[] = {
        {12, 12, 1, 1}, {12, 1, -1, 12}, {12, 5, 1, 6}, {12, 5, -1, 4}, {1, 1, 1, 1}, {1, 1, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.step);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.lastTrack = c.lastTrack;
        s.trackSkipTarget = c.target;
        s.skipStep = c.step;
        stepTrackNumber(t.p);
        EXPECT_EQ(s.trackSkipTarget, c.expected);
    }
}

// The operations that talk to a drive, against the handshake-level fake.
struct PositionDriveTest : test::DriveTest<TestPlayer> {
    void SetUp() override
    {
        s.driveType = 6;
        // This is the poll limit that the idle test expects to be used up: five polls when the
        // drive stays busy.
        s.timeoutCount = 5;
    }
};

TEST_F(PositionDriveTest, IdleWaitPollsUpToThePollLimit)
{
    struct Case {
        int busy;
        bool idle;
        int polls;
    };
    // Only the low bit of the answer means busy: 2 is idle at the first poll, 3 is polled to the
    // limit.
    for (const Case c : {Case{0, true, 1}, Case{1, false, 5}, Case{3, false, 5}, Case{2, true, 1}}) {
        SCOPED_TRACE(c.busy);
        // The record of commands outlives a case, so it is emptied before each one to keep the
        // counts separate.
        drive.commands.clear();
        drive.busy = c.busy;
        EXPECT_EQ(waitUntilIdle(t.p), c.idle);
        drive.flush();
        EXPECT_EQ(drive.count(cmdBusy), c.polls);
    }
}

TEST_F(PositionDriveTest, LeadInSearchReadsTheA1Entry)
{
    struct Case {
        const char* what;
        int busy;
        std::vector<int> q;  // the record the drive keeps answering
        int lastTrack;
        int reads;
        bool played;
    };
    // The search stops at a record whose track is 0 and whose next byte is 0xA1, and takes the
    // last track from the BCD byte at index 7, so 0x14 gives 14. A nonzero track disqualifies the
    // record, and reading goes on to the limit. If the drive stays busy, nothing is read or
    // played.
    const Case cases[] = {
        {"A1 entry", 0, {1, 0, 0xA1, 0, 0, 0, 0, 0x14, 0, 0}, 14, 1, true},
        // Without the entry the last of the 700 records is trusted.
        {"no A1 entry", 0, {1, 0, 0xA0, 0, 0, 0, 0, 0x01, 0, 0}, 1, 700, true},
        {"A1 of a track", 0, {1, 0x01, 0xA1, 0, 0, 0, 0, 0x09, 0, 0}, 9, 700, true},
        {"busy runs out", 1, {1, 0, 0xA1, 0, 0, 0, 0, 0x14, 0, 0}, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive.commands.clear();
        drive.busy = c.busy;
        drive.subQ = c.q;
        // A leftover of 99 shows that the failed search sets the last track to 0 instead of
        // keeping the old one.
        s.lastTrack = 99;
        searchLeadIn(t.p);
        const auto cmds = commands();
        EXPECT_EQ(s.lastTrack, c.lastTrack);
        EXPECT_EQ(drive.count(cmdSubQ), c.reads);
        EXPECT_EQ(drive.count(cmdPlayHere), c.played ? 1 : 0);
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds.front(), std::vector<int>{cmdSeekLeadIn});
        EXPECT_EQ(s.subQ[2], 0) << "the position record is not touched";
    }
}

TEST_F(PositionDriveTest, ProbeStartsFiveSecondsBeforeTheEnd)
{
    struct Case {
        int minutes, seconds;
        std::vector<int> play;  // command byte on channel 3, start and end
    };
    // The start is the end less five seconds, borrowed in plain numbers and sent as BCD: 40:03
    // gives 39:58 and 40:05 gives exactly 40:00. The start frame is 0, while the end keeps its own
    // frame, 0x10.
    const Case cases[] = {
        {40, 3, {0xE3, 0x39, 0x58, 0x00, 0x40, 0x03, 0x10}},
        {40, 7, {0xE3, 0x40, 0x02, 0x00, 0x40, 0x07, 0x10}},
        {40, 5, {0xE3, 0x40, 0x00, 0x00, 0x40, 0x05, 0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        drive.commands.clear();
        // The track byte 0x17 is BCD, so the probe must report 17, not 23.
        drive.subQ = {1, 0x17, 1, 0, 0, 0, 0, 0x40, 0, 0};
        s.discMinutes = c.minutes;
        s.discSeconds = c.seconds;
        // readDiscLength does not run here, so the BCD end is set to agree with the plain minutes
        // and seconds before loadDiscRange copies it to the play range.
        s.discRangeBcd[4] = toBcd(c.minutes);
        s.discRangeBcd[5] = toBcd(c.seconds);
        s.discRangeBcd[6] = 0x10;
        loadDiscRange(t.p);
        probeLastTrack(t.p);
        EXPECT_TRUE(drive.took(c.play));
        EXPECT_EQ(s.channel, 3);
        EXPECT_EQ(s.lastTrack, 17);
    }
}

}  // namespace
}  // namespace zemo
