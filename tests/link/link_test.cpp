// The drive link against a drive that speaks only the byte handshake: it
// acknowledges every strobe at once and answers as each test has it answer.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "link/link.h"
#include "support/fake_drive.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::TestPlayer;

// Runs the link functions on a test player wired to a fake card at port 0x300, then checks what
// they leave in the port log, the drive's command list, the player's state and the screen. A test
// sets how the drive acknowledges and answers through drive.ack, drive.powered and drive.respond,
// or takes over port reads through t.port.onIn. The fixture is built anew for each test, but loops
// inside a test share it, so state changed by one case is still there for the next unless the loop
// resets it.
constexpr int base = 0x300;

// The fake's drive, answering whichever drive number is selected.
struct LinkTest : test::DriveTest<TestPlayer> {
    // All eight numbers are powered so that a test may select any drive and still be acknowledged;
    // a test that wants a time-out clears the set or changes drive.ack.
    void SetUp() override { drive.powered = {0, 1, 2, 3, 4, 5, 6, 7}; }

    // Keeps only the writes to the control port, base + 2, in the order they were made; data bytes
    // go to base itself.
    std::vector<int> controlWrites() const
    {
        std::vector<int> v;
        for (const auto& [port, value] : t.port.writes)
            if (port == base + 2)
                v.push_back(value);
        return v;
    }
};

// Bits 4-3 hold the drive number modulo 4, and bit 5 is set for drives 0-3 and clear for 4-7:
// drive 3 idles at 0xA0 + 3 * 8 = 0xB8, drive 7 at 0x80 + 0x18 = 0x98. To the idle byte, send adds
// 1, receive 3 and release 2.
TEST_F(LinkTest, ControlBytesFollowTheDriveNumber)
{
    struct Case {
        int drive, idle, send, receive, release;
    };
    for (const Case c : {Case{0, 0xA0, 0xA1, 0xA3, 0xA2}, Case{3, 0xB8, 0xB9, 0xBB, 0xBA},
                         Case{4, 0x80, 0x81, 0x83, 0x82}, Case{7, 0x98, 0x99, 0x9B, 0x9A}}) {
        s.driveNumber = c.drive;
        computeControlBytes(t.p);
        EXPECT_EQ(s.controlIdle, c.idle) << c.drive;
        EXPECT_EQ(s.controlSendStrobe, c.send) << c.drive;
        EXPECT_EQ(s.controlReceiveStrobe, c.receive) << c.drive;
        EXPECT_EQ(s.controlReceiveRelease, c.release) << c.drive;
    }
}

// The order matters as much as the values: the data byte must be on its port before the strobe bit
// rises, and the lines end back at idle.
TEST_F(LinkTest, SyncWritesIdleDataThenStrobeAndIdle)
{
    syncDrive(t.p);
    EXPECT_EQ(s.linkAck, 1);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected{
        {base + 2, 0xA0}, {base, 0xFF}, {base + 2, 0xA1}, {base + 2, 0xA0}};
    EXPECT_EQ(t.port.writes, expected);
}

// Status 3 contains the bit of 2 yet must not pass, so the status is compared as a whole and not
// by testing one bit.
TEST_F(LinkTest, OnlyStatusTwoIsAnAcknowledge)
{
    drive.ack = 3;
    t.keys.queue = {"n"};
    EXPECT_THROW(syncDrive(t.p), ProgramEnd);
    EXPECT_EQ(s.linkAck, 0);
    EXPECT_EQ(t.text(22, 12, 60), "Check Drive Power/Cables - Response timeout!  Retry? (Y/N)  ");
    EXPECT_EQ(t.speaker.beeps, 1);
}

TEST_F(LinkTest, TimeoutPromptRestartsOnYes)
{
    for (const char* answer : {"y", "Y", "R"}) {
        drive.powered.clear();  // never acknowledges
        t.keys.queue = {answer};
        EXPECT_THROW(syncDrive(t.p), ProgramRestart) << answer;
    }
    // The last answer is a two-character key whose first byte is zero; it is built from a
    // character list because a plain literal would end at that zero.
    for (const std::string& answer : std::vector<std::string>{"n", "\r", "\x1b", std::string{'\0', ';'}}) {
        t.keys.queue = {answer};
        EXPECT_THROW(syncDrive(t.p), ProgramEnd);
    }
}

// With a count of 0 each wait must still look at the status once before giving up, or a sync made
// before calibration could never succeed.
TEST_F(LinkTest, BeforeCalibrationEveryWaitPollsOnce)
{
    s.timeoutCount = 0;
    drive.ack = 0;  // a drive that would acknowledge only later
    const auto before = t.port.reads.size();
    t.keys.queue = {"n"};
    EXPECT_THROW(syncDrive(t.p), ProgramEnd);
    // One poll for the acknowledge, one for the release.
    EXPECT_EQ(t.port.reads.size() - before, 2u);
}

// Reading ends with the release byte, not idle, on the control port. The lines return to idle only
// when a later sync makes its first write.
TEST_F(LinkTest, ReceiveLeavesTheReleaseOnTheControlLines)
{
    drive.respond = [](const std::vector<int>&) { return std::vector<int>{0x08}; };
    readDiscStatus(t.p);
    EXPECT_EQ(s.discStatus, 8);
    readSubQInto(t.p, s.leadInQ);  // no closing sync
    EXPECT_EQ(controlWrites().back(), s.controlReceiveRelease);
}

// The receiver has no notion of a short answer: it strobes ten times whatever comes. subQ is
// filled from index 1, so the fifth and last real byte, 0x05, lands in subQ[5] and is read again
// into subQ[6].
TEST_F(LinkTest, ShortResponseStillTakesTenBytes)
{
    drive.respond = [](const std::vector<int>&) { return std::vector<int>{0x01, 0x02, 0x01, 0x00, 0x05}; };
    readSubQ(t.p);
    int receiveStrobes = 0;
    for (const int c : controlWrites())
        receiveStrobes += c == s.controlReceiveStrobe;
    EXPECT_EQ(receiveStrobes, 10);
    EXPECT_EQ(s.subQ[2], 0x02);
    EXPECT_EQ(s.subQ[5], 0x05);
    EXPECT_EQ(s.subQ[6], 0x05);  // the lines still hold the last byte
}

TEST_F(LinkTest, ReadPositionStopsOnAValidRecord)
{
    struct Case {
        int firstByte;
        int reads;
    };
    // 0x01 and 0x41 both have a low nibble of 1 and end the search at the first read. The other
    // two never become valid, so they show the retry limits: 8 reads for 0x00, 101 for 0x20.
    for (const Case c : {Case{0x01, 1}, Case{0x00, 8}, Case{0x20, 101}, Case{0x41, 1}}) {
        drive.commands.clear();
        drive.respond = [&](const std::vector<int>&) { return std::vector<int>(10, c.firstByte); };
        readPosition(t.p);
        EXPECT_EQ(drive.count(0x50), c.reads) << std::hex << c.firstByte;
    }
}

// The channel is added to the opcode of the play and channel commands, so channel 2 turns 0xE0,
// 0xE8 and 0xD0 into 0xE2, 0xEA and 0xD2. Seek stays 0x10 and takes only the first three bytes of
// playRange, which is filled from index 1.
TEST_F(LinkTest, CommandBytesCarryTheChannel)
{
    drive.respond = [](const std::vector<int>&) { return std::vector<int>{0x00}; };
    s.channel = 2;
    for (int k = 1; k <= 6; ++k)
        s.playRange[k] = 0x10 + k;
    s.playStartTrack = 0x03;
    s.playEndTrack = 0x12;
    playMsfRange(t.p);
    playTrackRange(t.p);
    selectChannel(t.p);
    seekMsf(t.p);
    syncDrive(t.p);  // closes the last command
    const std::vector<std::vector<int>> sent{drive.commands.begin(), drive.commands.end()};
    // Looks for a command anywhere in the list, so other commands sent in between do not matter,
    // and neither does the order.
    auto has = [&](const std::vector<int>& c) { return std::find(sent.begin(), sent.end(), c) != sent.end(); };
    EXPECT_TRUE(has({0xE2, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    EXPECT_TRUE(has({0xEA, 0x03, 0x12}));
    EXPECT_TRUE(has({0xD2}));
    EXPECT_TRUE(has({0x10, 0x11, 0x12, 0x13}));
}

TEST_F(LinkTest, CardScanFindsOnlyKnownAddressesWithAMirror)
{
    // Four ports answer at the address and again 8 higher, the rest read 0xFF. For a card at
    // 0x220, ports 0x221 and 0x229 read 0x00, while 0x220 and 0x228 read 0x5A.
    auto cardAt = [&](int at) {
        t.port.onIn = [at](std::uint16_t port) -> std::uint8_t {
            const int offset = port - at;
            if (offset >= 0 && offset < 12 && (offset & 7) < 4)
                return (offset & 7) == 1 ? 0x00 : 0x5A;
            return 0xFF;
        };
    };
    s.portTable = {};
    for (int i = 1; i <= 8; ++i)
        s.portTable[i] = knownPortAddresses[static_cast<std::size_t>(i - 1)];
    // 0x280 comes last on purpose: the scan before it left 0x360 and a found card, so the expected
    // 0x300 and 0 show that a failed scan overwrites both.
    for (const int at : {0x220, 0x360, 0x280}) {
        cardAt(at);
        t.port.writes.clear();
        scanForCard(t.p);
        EXPECT_EQ(s.cardAddress, at == 0x280 ? 0x300 : at);
        EXPECT_EQ(s.cardFound, at == 0x280 ? 0 : 1);
        EXPECT_TRUE(t.port.writes.empty()) << "the scan only reads";
    }
    t.port.onIn = nullptr;  // 0xFF everywhere
    scanForCard(t.p);
    EXPECT_EQ(s.cardAddress, 0x300);
    EXPECT_EQ(s.cardFound, 0);
}

// The count is never below 1, since drive 0 echoes 0 and so looks the same as no echo. Only a
// count of 4 raises the highest number from 3 to 7.
TEST_F(LinkTest, DriveCountSetsTheHighestDriveNumber)
{
    struct Case {
        int echoing;  // drive numbers 0..echoing-1 echo in status bits 4-3; the rest read 0
        int count;
        int highest;
    };
    for (const Case c : {Case{4, 4, 7}, Case{3, 3, 3}, Case{0, 1, 3}}) {
        t.port.onIn = [&, c](std::uint16_t port) -> std::uint8_t {
            // The selected number is taken from the control lines: with three echoing, numbers 0,
            // 1 and 2 read back 0x00, 0x08 and 0x10, but number 3 reads 0 instead of 0x18.
            const int selected = (drive.controlLines() & 0x18) / 8;
            if (port == base + 1 || port == base + 9)
                return static_cast<std::uint8_t>(selected < c.echoing ? drive.controlLines() & 0x18 : 0);
            return 0x00;
        };
        s.highestDriveNumber = 3;
        s.cardAddress = base;
        s.driveNumber = 2;
        probeCard(t.p);
        EXPECT_EQ(s.cardFound, 1);
        EXPECT_EQ(s.driveCount, c.count) << c.echoing;
        EXPECT_EQ(s.highestDriveNumber, c.highest) << c.echoing;
        EXPECT_EQ(s.driveNumber, 2);
        // The probe selects other drives on its way, so the control bytes must be those of drive 2
        // again: 0xA0 + 2 * 8 = 0xB0.
        EXPECT_EQ(s.controlIdle, 0xB0);
    }
}

// The clock counts seconds of the day and falls from 86400 to 0. A wait begun at 86399.9 stops at
// that fall, after about 0.1 s; a full second would have ended near 0.9.
TEST_F(LinkTest, ClockWaitsEndAtMidnight)
{
    t.clock.now = 86399.9;
    waitOneSecond(t.p);
    EXPECT_LT(t.clock.now, 0.5) << "the jump back to 0 ends the wait";

    t.clock.now = 86399.5;
    calibrateTimeout(t.p);
    EXPECT_EQ(s.timeoutShort, 323301);
    // Four times the short count, 4 * 323301, and the one left in force after calibration.
    EXPECT_EQ(s.timeoutNormal, 1293204);
    EXPECT_EQ(s.timeoutCount, s.timeoutNormal);
}

// The mark is placed relative to the drive box: row 13 + 2 = 15, and column 3 + 15 = 18 for types
// 3 and 6 or 3 + 4 = 7 for types 4, 5, 7 and 15. Types 0 and 2 must leave the row untouched.
TEST_F(LinkTest, ActivityMarkByDriveType)
{
    struct Case {
        int type;
        int column;  // 0: no mark
        int glyph;
        int readyForeground;
    };
    const Case cases[] = {{0, 0, 0, 0},     {2, 0, 0, 0},     {3, 18, '-', 0}, {6, 18, '-', 0},
                          {4, 7, 249, 10},  {5, 7, 249, 10},  {7, 7, 249, 10}, {15, 7, 249, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        t.screen.setColor(15, 1);
        t.screen.clear();
        const std::string before = t.row(15);
        s.driveType = c.type;
        s.driveBoxRow = 13;
        s.driveBoxColumn = 3;
        showBusyMark(t.p);
        if (c.column == 0) {
            showReadyMark(t.p);
            EXPECT_EQ(t.row(15), before);
            continue;
        }
        EXPECT_EQ(t.at(15, c.column).ch, c.glyph);
        EXPECT_EQ(t.at(15, c.column).attr, 0x7C);  // light red on grey
        showReadyMark(t.p);
        EXPECT_EQ(t.at(15, c.column).ch, c.glyph);
        EXPECT_EQ(t.at(15, c.column).attr, 0x70 | c.readyForeground);
    }
}

TEST_F(LinkTest, BusyWaitLastsWholeSecondsAndMarksReadyOnlyOnAShownBox)
{
    for (const int shown : {0, 1}) {
        SCOPED_TRACE(shown ? "box shown" : "no box");
        int busyReads = 0;
        // Only the first 0x70 query is answered busy, which forces exactly one more cycle of a
        // second; hence the bounds of 2.0 and 2.2 s below.
        drive.respond = [&](const std::vector<int>& c) {
            busyReads += c[0] == 0x70;
            return std::vector<int>{c[0] == 0x70 && busyReads == 1 ? 0x01 : 0x00};
        };
        t.screen.setColor(15, 1);
        t.screen.clear();
        const std::string before = t.row(15);
        s.driveType = 7;
        s.driveBoxRow = 13;
        s.driveBoxColumn = 3;
        s.driveBoxShown = shown;
        const double start = t.clock.now;
        waitWhileBusy(t.p);
        // Busy at the first read: a second cycle follows.
        EXPECT_EQ(busyReads, 2);
        EXPECT_GE(t.clock.now - start, 2.0);
        EXPECT_LT(t.clock.now - start, 2.2);
        if (shown)
            EXPECT_EQ(t.at(15, 7).attr, 0x7A);
        else
            EXPECT_EQ(t.row(15), before);
    }
}

// The key code is that of the uppercased first byte, so "y" gives 89 and not 121, and a
// two-character key gives 0. "{" is 123, just past "z", and guards the upper edge of the letter
// range.
TEST(UppercaseKey, OnlyLettersChange)
{
    TestPlayer t;
    struct Case {
        std::string key;
        std::string upper;
        int code;
    };
    for (const Case& c : {Case{"y", "Y", 89}, Case{"Y", "Y", 89}, Case{"7", "7", 55}, Case{"{", "{", 123},
                          Case{std::string{'\0', 'H'}, std::string{'\0', 'H'}, 0}, Case{"\x1b", "\x1b", 27}}) {
        t.p.s.key = c.key;
        uppercaseKey(t.p);
        EXPECT_EQ(t.p.s.key, c.upper);
        EXPECT_EQ(t.p.s.keyCode, c.code);
    }
}

}  // namespace
}  // namespace zemo
