// The transport keys against a handshake-level drive: which commands pause,
// release, cue, channel and walk send, with which bytes, and the state and
// pause panel they leave.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "link/link.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::TestPlayer;

// The first byte of a command names it. The tests compare actions() with these bytes alone, and
// lastAction() with the whole command, operands included.
constexpr int cmdReset = 0x00;
constexpr int cmdSeek = 0x10;
constexpr int cmdPause = 0x18;
constexpr int cmdPlayMsf = 0xE0;
constexpr int cmdPlayTracks = 0xE8;

// Starts each test from a playing position and a disc end that share no byte, so a play command
// shows which of its operands came from the drive and which from the player's state. A test that
// needs another drive type, mode or set of marks overwrites the fields it depends on.
struct TransportTest : test::DriveTest<TestPlayer> {
    void SetUp() override
    {
        s.driveType = 7;
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 14;
        s.discReady = 1;
        s.lastTrack = 9;
        s.lastBarMinute = 50;
        // A disc of 50:20:10.
        const int bcd[6] = {0, 0, 0, 0x50, 0x20, 0x10};
        // The same end time in plain numbers. The two forms are not interchangeable: the byte 0x50
        // is minute 50 in BCD but 80 as an integer.
        const int binary[6] = {0, 0, 0, 50, 20, 10};
        for (int k = 1; k <= 6; ++k) {
            // These arrays count from 1. Elements 1 to 3 are the start minute, second and frame,
            // and 4 to 6 the end, so the disc here runs from 00:00:00 to 50:20:10.
            s.discRangeBcd[k] = bcd[k - 1];
            s.discRangeBinary[k] = binary[k - 1];
            s.sectionMarksBcd[k] = bcd[k - 1];
        }
        // Track 3, 01:02:40 into it, 12:34:10 on the disc.
        drive.subQ = {0x01, 0x03, 0x01, 0x01, 0x02, 0x40, 0, 0x12, 0x34, 0x10};
    }
    // The last command besides the status and position reads.
    std::vector<int> lastAction()
    {
        drive.flush();
        for (auto it = drive.commands.rbegin(); it != drive.commands.rend(); ++it)
            if ((*it)[0] != 0x50 && (*it)[0] != 0x60 && (*it)[0] != 0x70)
                return *it;
        // An empty list when only reads were sent, so comparing it with an expected command fails
        // cleanly.
        return {};
    }
    // Called between steps so that the next expectation covers one action alone.
    void clearCommands()
    {
        drive.flush();
        drive.commands.clear();
    }
    bool pausePanelShown() const
    {
        // The colour is checked on the first of the two cells only; both must hold character 221.
        const Cell& c = t.at(23, 40);
        return c.ch == 221 && t.at(23, 41).ch == 221 && c.attr == 0x7A;
    }
};

// Each case pauses and then releases. The release takes its start from the position the drive
// reports and its end from the repeat mode: the finish mark in span repeat, otherwise the disc's
// end.
TEST_F(TransportTest, PauseHoldsThePositionAndReleasePlaysOnFromIt)
{
    struct Case {
        const char* what;
        int repeatMode;
        int repeatAfter;
        std::vector<int> release;  // the play command of the release
    };
    const Case cases[] = {
        {"normal play", 0, 0, {0xE0, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10}},
        {"track repeat ends", 1, 0, {0xE0, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10}},
        {"span repeat plays to the finish mark", 2, 2, {0xE0, 0x12, 0x34, 0x10, 0x20, 0x30, 0x40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearCommands();
        s.paused = 0;
        s.repeatMode = c.repeatMode;
        // A finish mark of 20:30:40 differs from the disc's end of 50:20:10, so a release that
        // picked the wrong end would show in its last three bytes.
        s.sectionMarksBcd[4] = 0x20;
        s.sectionMarksBcd[5] = 0x30;
        s.sectionMarksBcd[6] = 0x40;
        togglePause(t.p);
        EXPECT_EQ(actions(), std::vector<int>{cmdPause});
        EXPECT_EQ(s.paused, 1);
        EXPECT_TRUE(pausePanelShown());
        // Track repeat is already gone after the pause, before any release; span repeat survives
        // both.
        EXPECT_EQ(s.repeatMode, c.repeatAfter);

        clearCommands();
        togglePause(t.p);
        ASSERT_EQ(actions(), std::vector<int>{cmdPlayMsf});
        EXPECT_EQ(lastAction(), c.release);
        EXPECT_EQ(s.paused, 0);
        EXPECT_FALSE(pausePanelShown());
        EXPECT_EQ(t.at(23, 40).ch, ' ');
        EXPECT_EQ(s.repeatMode, c.repeatAfter);
    }
}

TEST_F(TransportTest, ReleaseEndsQueuePlay)
{
    togglePause(t.p);
    // Set only after the pause, so it is the release that has to clear it. The release still plays
    // by position, not by the queue's head.
    s.queuePlay = 1;
    togglePause(t.p);
    EXPECT_EQ(s.queuePlay, 0);
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(drive.count(cmdPlayMsf), 1);
}

TEST_F(TransportTest, CueSeeksTheTrackStartAndHolds)
{
    // 12:34:10 less 01:02:40 is 11:31:45 after the borrow.
    cueTrackStart(t.p);
    EXPECT_EQ(actions(), std::vector<int>{cmdSeek});
    // A second has 75 frames. 10 less 40 borrows one second and gives 45 frames, 34 less 1 less 2
    // gives 31 seconds, and 12 less 1 gives 11 minutes. The bytes go out in BCD.
    EXPECT_TRUE(drive.took({cmdSeek, 0x11, 0x31, 0x45}));
    EXPECT_EQ(s.paused, 1);
    EXPECT_TRUE(pausePanelShown());
    EXPECT_EQ(s.discStatus, 8) << "the refresh step read the status";
}

// Releasing with the cue key differs from togglePause() in span repeat: it plays to the disc's end
// at 50:20:10 and ignores the finish mark, yet leaves the repeat mode at 2.
TEST_F(TransportTest, CueWhilePausedReleasesWithoutTheSpanEnd)
{
    s.repeatMode = 2;
    s.sectionMarksBcd[4] = 0x20;
    togglePause(t.p);
    clearCommands();
    cueTrackStart(t.p);
    ASSERT_EQ(actions(), std::vector<int>{cmdPlayMsf});
    EXPECT_EQ(lastAction(), (std::vector<int>{0xE0, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10}));
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(s.repeatMode, 2);
}

// The channel number and its letter on screen move on at each press, even when nothing is sent.
// Types 6 and 7 get a command of 0xD0 plus the channel. Type 3 gets the channel in the play
// command's first byte, 0xE0 plus the channel, so it has to play again from the current position,
// and does so only in status 4.
TEST_F(TransportTest, ChannelCyclesAndOnlyAPlayingCdr1503sReplays)
{
    struct Case {
        int type;
        int status;
        std::vector<std::vector<int>> sent;  // one per press, the channel command or play
    };
    const std::vector<int> none;
    const Case cases[] = {
        {7, 4, {{0xD1}, {0xD2}, {0xD0}, {0xD1}}},
        {6, 8, {{0xD1}, {0xD2}, {0xD0}, {0xD1}}},
        {3, 8, {none, none, none, none}},
        {3, 4,
         {{0xE1, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10},
          {0xE2, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10},
          {0xE0, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10},
          {0xE1, 0x12, 0x34, 0x10, 0x50, 0x20, 0x10}}},
    };
    const int letters[] = {'L', 'R', 'S', 'L'};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " status " << c.status);
        s.driveType = c.type;
        s.channel = 0;
        drive.statuses = {c.status};
        for (std::size_t press = 0; press < c.sent.size(); ++press) {
            clearCommands();
            cycleChannel(t.p);
            // Presses 0 to 3 give channels 1, 2, 0 and 1; the fourth press proves the wrap.
            EXPECT_EQ(s.channel, static_cast<int>((press + 1) % 3));
            EXPECT_EQ(t.at(19, 63).ch, letters[press]);
            const auto sent = actions();
            if (c.sent[press].empty()) {
                EXPECT_TRUE(sent.empty());
                continue;
            }
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(lastAction(), c.sent[press]);
        }
    }
}

// Type 5 gets the start command twice. The position is read in between, and from minute 2 on a
// reset goes before the second start. Minutes 0 and 1 need none, which makes 0x01 and 0x02 the two
// sides of the limit. Type 7 starts once wherever it reports to be.
TEST_F(TransportTest, WholeDiscStartOnTheCdr3600ResetsADriveThatRanOn)
{
    struct Case {
        int type;
        int reachedMinute;  // BCD byte the drive reports after the first start
        std::vector<int> actions;
    };
    const Case cases[] = {
        {5, 0x00, {cmdPlayMsf, cmdPlayMsf}},
        {5, 0x01, {cmdPlayMsf, cmdPlayMsf}},
        {5, 0x02, {cmdPlayMsf, cmdReset, cmdPlayMsf}},
        {5, 0x45, {cmdPlayMsf, cmdReset, cmdPlayMsf}},
        {7, 0x45, {cmdPlayMsf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.reachedMinute);
        clearCommands();
        s.driveType = c.type;
        // Byte 7 of the position record is the absolute minute on the disc.
        drive.subQ[7] = c.reachedMinute;
        playActive(t.p);
        EXPECT_EQ(actions(), c.actions);
        // Both starts on type 5 begin at 00:01:00, so the repeat must carry the same bytes as the
        // first.
        const int startSecond = c.type == 5 ? 0x01 : 0x00;
        for (const auto& cmd : drive.commands) {
            if (cmd[0] == cmdPlayMsf) {
                EXPECT_EQ(cmd, (std::vector<int>{0xE0, 0x00, startSecond, 0x00, 0x50, 0x20, 0x10}));
            }
        }
    }
}

TEST_F(TransportTest, PlayInTheActiveMode)
{
    struct Case {
        const char* what;
        int paused, repeatMode, queuePlay;
        std::vector<int> play;
    };
    const Case cases[] = {
        {"whole disc", 0, 0, 0, {0xE0, 0, 0, 0, 0x50, 0x20, 0x10}},
        {"track repeat", 0, 1, 0, {0xE8, 0x02, 0x04}},
        {"span repeat", 0, 2, 0, {0xE0, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10}},
        {"queue", 0, 0, 1, {0xE8, 0x06, 0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearCommands();
        s.paused = c.paused;
        s.repeatMode = c.repeatMode;
        s.queuePlay = c.queuePlay;
        // The track range, queue and marks are filled in for every case, so the mode fields alone
        // decide which of them playActive() uses. Queue play sends the head, 6, as both first and
        // last track.
        s.trackRangeFirst = 2;
        s.trackRangeLast = 4;
        s.queueCount = 2;
        s.queue[1] = 6;
        s.queue[2] = 1;
        // Gives 05:06:07 to 08:09:10. The sixth mark is written as 0x10 because k + 4 would be
        // 0x0A, which is not a BCD byte.
        for (int k = 1; k <= 6; ++k)
            s.sectionMarksBcd[k] = k == 6 ? 0x10 : k + 4;
        playActive(t.p);
        drive.flush();
        ASSERT_FALSE(drive.commands.empty());
        bool found = false;
        // Looks for the play command anywhere in the list, so other commands around it do not fail
        // the test.
        for (const auto& cmd : drive.commands)
            found = found || cmd == c.play;
        EXPECT_TRUE(found);
    }
}

// The walk moves on when the track's own time reaches second 18 or when track forward is typed.
// With the time stuck at 17, three keys are needed to get through three tracks. Any other key
// stops the walk and stays in s.key for the caller to act on, as "x" does during track 2.
TEST_F(TransportTest, WalkPlaysEachTrackUntilAKeyOtherThanTrackForward)
{
    struct Case {
        const char* what;
        int relativeSecond;  // BCD, as the drive keeps reporting it
        std::vector<std::string> keys;
        std::vector<int> tracks;  // the start track of each play
        std::string keyAfter;
    };
    const Case cases[] = {
        {"runs out after the last track", 0x18, {}, {1, 2, 3}, ""},
        {"second 17 is not enough", 0x17, {"'", "'", "'"}, {1, 2, 3}, ""},
        {"track forward moves on", 0x05, {"'", "'", "'"}, {1, 2, 3}, ""},
        {"another key ends the walk", 0x05, {"'", "x"}, {1, 2}, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearCommands();
        s.lastTrack = 3;
        // Byte 4 is the second within the track. It never advances here, so each track meets the
        // same condition.
        drive.subQ[4] = c.relativeSecond;
        t.keys.queue.assign(c.keys.begin(), c.keys.end());
        walkTracks(t.p);
        drive.flush();
        std::vector<int> tracks;
        for (const auto& cmd : drive.commands)
            if (cmd[0] == cmdPlayTracks) {
                tracks.push_back(fromBcd(cmd[1]));
                // Each play runs to the last track, not just to the end of its own; the walk cuts
                // it short by sending the next play.
                EXPECT_EQ(cmd[2], 0x03);
            }
        EXPECT_EQ(tracks, c.tracks);
        EXPECT_EQ(s.key, c.keyAfter);
        EXPECT_TRUE(t.keys.queue.empty());
        EXPECT_EQ(s.markerColor, 9);
    }
}

TEST_F(TransportTest, EndOfThePauseDisplayShowsThePlayMode)
{
    struct Case {
        int repeatMode;
        int marker;
    };
    for (const Case c : {Case{0, 2}, Case{1, 13}, Case{2, 11}}) {
        SCOPED_TRACE(c.repeatMode);
        s.repeatMode = c.repeatMode;
        // Minute 0 sits in column 1 of the bar, so minute 7 is looked for in column 8 below.
        s.markerMinute = 7;
        enterPause(t.p);
        ASSERT_TRUE(pausePanelShown());
        EXPECT_EQ(t.at(22, 29).ch, 223);
        EXPECT_EQ(t.at(24, 52).ch, 220);
        endPauseDisplay(t.p);
        EXPECT_EQ(s.paused, 0);
        EXPECT_EQ(s.markerColor, c.marker);
        EXPECT_EQ(t.at(5, 8).ch, 4);
        // The low four bits of the attribute are the foreground colour.
        EXPECT_EQ(t.at(5, 8).attr & 0x0F, c.marker);
        // The blanked stretch reaches well beyond the two cells that pausePanelShown() looks at,
        // so a partly erased panel is caught too.
        for (int column = 27; column <= 54; ++column)
            EXPECT_EQ(t.at(23, column).ch, ' ') << column;
    }
}

TEST_F(TransportTest, DrainKeysDropsEveryWaitingKey)
{
    t.keys.queue = {"a", " ", "P"};
    // A key already taken from the queue must go as well, or it would still be acted on after the
    // drain.
    s.key = "W";
    drainKeys(t.p);
    EXPECT_TRUE(t.keys.queue.empty());
    EXPECT_EQ(s.key, "");
}

TEST_F(TransportTest, TrackTimeTogglesBack)
{
    const int before = s.showTrackTime;
    toggleTrackTime(t.p);
    // On is stored as -1, not 1, so code that tests for 1 would miss it.
    EXPECT_EQ(s.showTrackTime, -1);
    toggleTrackTime(t.p);
    EXPECT_EQ(s.showTrackTime, before);
}

}  // namespace
}  // namespace zemo
