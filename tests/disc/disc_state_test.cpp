// The disc-state loop against a drive that answers a list of statuses:
// which commands each status leads to, when the loop returns, and the keys
// it handles meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/disc.h"
#include "support/fake_drive.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::WatchedPlayer;

constexpr int cmdReset = 0x00;
constexpr int cmdSeek = 0x10;
constexpr int cmdTray = 0x30;
constexpr int cmdStatus = 0x60;
constexpr int cmdUnlock = 0xA8;

struct DiscStateTest : test::DriveTest<WatchedPlayer> {
    void SetUp() override
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.paperPalette = 17;
        s.driveType = 7;
    }
};

struct StatusCase {
    const char* what;
    std::vector<int> statuses;  // answers in turn, the last one repeating
    int subQ1;                  // byte 1 of the position record
    int badDiscCount;
    std::vector<int> actions;   // the commands besides status and position reads
    int statusReads;
};

TEST_F(DiscStateTest, StatusCases)
{
    const StatusCase cases[] = {
        {"holding returns", {8}, 1, 0, {}, 1},
        {"playing returns", {4}, 1, 0, {}, 1},
        {"255 reads again", {255, 255, 8}, 1, 0, {}, 3},
        {"values without a meaning start the next pass", {2, 6, 10, 8}, 1, 0, {}, 4},
        {"12 seeks the start and returns", {12, 8}, 1, 0, {cmdSeek}, 1},
        {"0 seeks the start and keeps watching", {0, 8}, 1, 0, {cmdSeek}, 2},
        {"14 with an empty record ejects", {14, 8}, 0, 0, {cmdTray}, 2},
        {"14 with a record keeps the disc", {14, 8}, 0x41, 0, {}, 2},
        {"first disc error resets", {0x90, 8}, 1, 0, {cmdReset}, 2},
        {"second disc error ejects", {0x90, 8}, 1, 1, {cmdUnlock, cmdTray}, 2},
        {"254 is an error too", {254, 8}, 1, 0, {cmdReset}, 2},
        {"no disc waits for one", {64, 64, 8}, 1, 0, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive.commands.clear();
        drive.statuses.assign(c.statuses.begin(), c.statuses.end());
        drive.subQ[0] = c.subQ1;
        s.badDiscCount = c.badDiscCount;
        s.discStatus = 0x41;  // what the main loop last read
        watchDisc(t.p);
        EXPECT_EQ(actions(), c.actions);
        EXPECT_EQ(drive.count(cmdStatus), c.statusReads);
        EXPECT_TRUE(s.discStatus == 4 || s.discStatus == 8 || s.discStatus == 12) << s.discStatus;
    }
}

TEST_F(DiscStateTest, ReturnsBeforeTheDiscTestOnPlayOrHold)
{
    for (const int status : {4, 8}) {
        s.noDisc = 64;
        drive.statuses = {status};
        watchDisc(t.p);
        EXPECT_EQ(s.noDisc, 64) << status;
        EXPECT_EQ(s.notReady, 0) << status;
    }
}

TEST_F(DiscStateTest, NotReadyComesOnlyFromStatusesBelow63)
{
    // 63 has the 0x20 bit set but does not count: no settle wait follows it.
    drive.statuses = {63, 8};
    s.notReady = 0;
    watchDisc(t.p);
    EXPECT_EQ(t.keys.assigned.count(1), 0u);

    // 32: disc in, not ready. The slot is drawn loaded and F1 ejects.
    drive.statuses = {32, 8};
    s.driveBoxShown = 1;
    s.driveBoxWidth = 26;
    s.slotColumn = 6;
    s.slotWidth = 21;
    const double before = t.clock.now;
    watchDisc(t.p);
    EXPECT_EQ(t.keys.assigned[1], "E");
    EXPECT_EQ(t.text(14, 6, 21), cp(205, 21));
    // Two settle waits of four seconds: after the status and at the next pass.
    EXPECT_GE(t.clock.now - before, 8.0);
    EXPECT_LT(t.clock.now - before, 10.0);
}

TEST_F(DiscStateTest, LastStatus255KeepsTheNotReadyFlag)
{
    // The caller's 255 leaves the flag as it was, so its settle wait runs first.
    s.discStatus = 255;
    s.notReady = 32;
    drive.statuses = {8};
    const double before = t.clock.now;
    watchDisc(t.p);
    EXPECT_GE(t.clock.now - before, 4.0);

    // Entered at the key step, the loop skips that wait.
    s.discStatus = 255;
    s.notReady = 32;
    const double again = t.clock.now;
    watchDiscKeysFirst(t.p);
    EXPECT_LT(t.clock.now - again, 1.0);
}

TEST_F(DiscStateTest, NoDiscShowsInsertDiscAndEndsThePlayMode)
{
    drive.statuses = {64, 8};
    s.paused = 1;
    s.repeatMode = 2;
    s.markerColor = 13;
    watchDisc(t.p);
    EXPECT_EQ(s.noDisc, 64);
    EXPECT_EQ(s.insertDiscShown, 1);
    EXPECT_EQ(s.driveBoxShown, 1);
    EXPECT_EQ(t.text(14, 9, 12), "INSERT  DISC");
    EXPECT_EQ(t.at(14, 9).attr, 0x07);
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.markerColor, 2);
}

TEST_F(DiscStateTest, BadDiscMessageAfterTheEject)
{
    drive.statuses = {0x90, 8};
    s.badDiscCount = 1;
    std::string shown;
    t.clock.onSleep = [&](int n) {
        if (n == 5)
            shown = t.text(23, 30, 30);
    };
    watchDisc(t.p);
    EXPECT_EQ(shown, " Bad Disc? Dirty?" + std::string(13, ' '));
    EXPECT_EQ(t.speaker.beeps, 1);
    EXPECT_NE(std::find(t.clock.sleeps.begin(), t.clock.sleeps.end(), 5), t.clock.sleeps.end());
    // The message field is wiped again after the wait.
    EXPECT_EQ(t.text(23, 30, 30), std::string(30, ' '));
}

struct KeyCase {
    const char* what;
    std::string key;
    int driveType;
    std::vector<int> statuses;
    std::vector<std::vector<int>> expected;  // commands that must have gone out
    std::vector<std::vector<int>> absent;    // commands that must not
};

TEST_F(DiscStateTest, KeysInsideTheLoop)
{
    const KeyCase cases[] = {
        {"E ejects from the start of the disc", "e", 7, {8}, {{cmdSeek, 0, 0, 0}, {cmdUnlock}, {cmdTray, 0x80}}, {}},
        {"A loads on a CDR1503S without a disc", "a", 3, {64, 8}, {{cmdTray, 0x81}}, {}},
        {"A on 63 does not load", "A", 3, {63, 8}, {}, {{cmdTray, 0x81}}},
        {"A does nothing on other types", "A", 7, {64, 8}, {}, {{cmdTray, 0x81}}},
        {"other keys are dropped", "Z", 7, {8}, {}, {{cmdTray, 0x80}, {cmdUnlock}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive.commands.clear();
        drive.statuses.assign(c.statuses.begin(), c.statuses.end());
        s.driveType = c.driveType;
        t.keys.queue = {c.key};
        watchDiscKeysFirst(t.p);
        drive.flush();
        for (const auto& cmd : c.expected)
            EXPECT_TRUE(drive.took(cmd)) << cmd[0];
        for (const auto& cmd : c.absent)
            EXPECT_FALSE(drive.took(cmd)) << cmd[0];
    }
}

TEST_F(DiscStateTest, AcceptReadsTheStatusOnlyOnTheCdr1503s)
{
    for (const int type : {3, 7}) {
        drive.commands.clear();
        drive.statuses = {8};
        s.driveType = type;
        t.keys.queue = {"A"};
        watchDiscKeysFirst(t.p);
        EXPECT_EQ(drive.count(cmdStatus), type == 3 ? 2 : 1) << type;
    }
}

TEST_F(DiscStateTest, SpaceBarLeavesTheLoopAtOnce)
{
    t.keys.queue = {" "};
    drive.statuses = {64};
    watchDisc(t.p);
    EXPECT_EQ(drive.count(cmdStatus), 0);
    EXPECT_EQ(s.key, " ");
}

TEST_F(DiscStateTest, EscUnlocksAndEndsTheProgram)
{
    t.keys.queue = {std::string(1, '\x1b')};
    EXPECT_THROW(watchDiscKeysFirst(t.p), ProgramEnd);
    drive.flush();
    EXPECT_TRUE(drive.took({cmdUnlock}));
    EXPECT_EQ(drive.count(cmdStatus), 0);
}

TEST_F(DiscStateTest, PowerOnCheckEjectsOnlyAnAllZeroRecord)
{
    struct Case {
        int byte;   // 0: all zero; else this byte (1-10) is set
        bool eject;
    };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{10, false}, Case{7, false}}) {
        drive.commands.clear();
        std::fill(drive.subQ.begin(), drive.subQ.end(), 0);
        if (c.byte > 0)
            drive.subQ[static_cast<std::size_t>(c.byte - 1)] = 1;
        checkDiscAfterPowerOn(t.p);
        drive.flush();
        EXPECT_EQ(drive.took({cmdTray, 0x80}), c.eject) << c.byte;
    }
}

}  // namespace
}  // namespace zemo
