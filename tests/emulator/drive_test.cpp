#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "emulator/bus_drive.h"
#include "emulator/machine.h"
#include "emulator/media.h"
#include "emulator/trace.h"
#include "host.h"

namespace zemo {
namespace {

using test::Host;
using test::qAbsolute;
using test::StepClock;

using Bench = test::MachineRig;

MachineOptions ofType(int type, int revision = 0)
{
    MachineOptions o;
    o.driveType = type;
    o.driveRevision = revision;
    return o;
}

using test::msfBytes;
using test::playMsf;

const DiscLayout& disc() { return builtInDisc()->layout(); }

TEST(EmulatedDrive, TocAndIdentityFollowTheDriveType)
{
    const int leadOut = disc().leadOut;
    struct Case {
        int type;
        int revision;
        int lastTrackByte;  // 0: the type carries none
    };
    const Case cases[] = {{0, 0, 0}, {3, 1, 169}, {4, 0, 169}, {5, 2, 116}, {6, 3, 0},
                          {7, 0, 123}, {8, 0, 123}, {9, 5, 123}, {12, 15, 0}};
    for (const Case& c : cases) {
        Bench b(ofType(c.type, c.revision));
        const auto toc = b.host->command({0x30, 0x90, 0x90, 0x82}, 192);
        ASSERT_EQ(toc.size(), 192u);
        EXPECT_EQ(toc[15] * 256 + toc[16], leadOut / 75) << "type " << c.type;
        EXPECT_EQ(toc[17], leadOut % 75);
        for (int k : {116, 123, 169})
            EXPECT_EQ(toc[static_cast<std::size_t>(k - 1)], k == c.lastTrackByte ? disc().lastTrack() : 0)
                << "type " << c.type << " byte " << k;
        const auto ident = b.host->command({0x30, 0x90, 0x90, 0x85}, 52);
        ASSERT_EQ(ident.size(), 52u);
        EXPECT_EQ(ident[51], c.type * 16 + c.revision);
        for (int k = 0; k < 51; ++k)
            EXPECT_TRUE(ident[static_cast<std::size_t>(k)] >= 32 && ident[static_cast<std::size_t>(k)] < 127);
        EXPECT_TRUE(b.host->lastSync);
    }
}

TEST(EmulatedDrive, StatusAndBusyThroughTheCommands)
{
    struct Step {
        std::vector<std::uint8_t> command;
        int status;        // right after the command
        double busyFor;    // seconds the busy bit stays set
    };
    const std::vector<Step> steps = {
        {{0x60}, 0, 0},                        // at power-on: a disc, stopped
        {{0x10, 0x00, 0x05, 0x00}, 8, 0.4},    // seek: holding
        {playMsf(750, 3000), 4, 0.5},          // play
        {{0x18}, 8, 0},                        // pause
        {{0x12}, 12, 0},                       // stop
        {{0xE8, 0x02, 0x03}, 4, 0.5},          // play tracks 2-3
        {{0x00}, 0x20, 3.0},                   // reset: not ready, busy
    };
    Bench b;
    for (const Step& s : steps) {
        b.host->command(s.command);
        const std::int64_t issued = b.clock.now;
        EXPECT_EQ(b.host->discStatus(), s.status) << "after command " << std::hex << int(s.command[0]);
        if (s.busyFor > 0) {
            b.clock.advanceTo(issued + static_cast<std::int64_t>(s.busyFor * 1e6) - 20'000);
            EXPECT_TRUE(b.host->busy());
            b.clock.passSeconds(0.03);
        }
        EXPECT_FALSE(b.host->busy());
    }
    b.clock.passSeconds(2);
    EXPECT_EQ(b.host->discStatus(), 0) << "ready again after the reset";
    EXPECT_EQ(qAbsolute(b.host->subQ()), 150) << "resting at track 1, 00:02:00";
}

TEST(EmulatedDrive, SubQFollowsThePlayInTime)
{
    Bench b;
    const DiscTrack& t3 = disc().tracks.at(2);
    b.host->command({0xE8, 0x03, 0x03});
    const std::int64_t started = b.clock.now + 500'000;  // after the play start
    int adrTwo = 0;
    int records = 0;
    for (double s : {0.6, 1.0, 10.0, 65.25}) {
        b.clock.advanceTo(static_cast<std::int64_t>(s * 1e6));
        for (int i = 0; i < 3; ++i) {
            const std::int64_t asked = b.clock.now;  // the record answered is the next frame's
            auto q = b.host->subQ();
            ++records;
            if ((q[0] & 0x0F) == 2) {
                ++adrTwo;
                continue;
            }
            ASSERT_EQ(q[0] & 0x0F, 1);
            const int expected = t3.start + static_cast<int>((asked - started) * 75 / 1'000'000) + 1;
            EXPECT_NEAR(qAbsolute(q), expected, 1) << "at " << s << " s";
            EXPECT_EQ(q[1], 0x03);
            EXPECT_EQ(q[2], 0x01);
            EXPECT_EQ(fromBcd(q[3]) * 4500 + fromBcd(q[4]) * 75 + fromBcd(q[5]), qAbsolute(q) - t3.start);
        }
    }
    EXPECT_LT(adrTwo, records);
    // Held, the record stands still.
    b.host->command({0x18});
    const auto held = b.host->subQ();
    b.clock.passSeconds(30);
    EXPECT_EQ(b.host->subQ(), held);
}

// The first byte of an answer: how long after the command's last byte it
// comes, and the record (or status) it starts.
struct FirstByte {
    std::int64_t after = 0;
    std::vector<std::uint8_t> answer;
};

FirstByte firstByteOf(Bench& b, std::uint8_t command, int length)
{
    b.host->waitLimit = 100'000;
    b.host->sync();
    const std::int64_t taken = b.clock.now;  // (the byte's write, a microsecond, then the strobe)
    b.host->send(command);
    b.host->out(3, 0x92);
    b.host->out(2, b.host->control(3));
    EXPECT_TRUE(b.host->waitFor(true));
    FirstByte f{b.clock.now - taken, {}};
    f.answer.push_back(b.host->in(0));
    b.host->out(2, b.host->control(2));
    b.host->waitFor(false);
    for (int i = 1; i < length; ++i)
        f.answer.push_back(b.host->receive().value_or(0));
    b.host->out(3, 0x82);
    b.host->sync();
    return f;
}

// An answer comes when it is ready: the status at once, a position read
// with the next Q frame while frames pass under the head and after the
// processing time at rest, every other answer after the processing time.
TEST(EmulatedDrive, AnAnswerComesWhenItIsReady)
{
    constexpr std::int64_t frame = 1'000'000 / 75 + 1;
    constexpr std::int64_t ready = BusDrive::processingTime;
    struct Case {
        const char* what;
        std::function<void(Bench&)> setUp;
        std::int64_t least, most;  // microseconds from the command to its first byte
    };
    const std::vector<Case> cases = {
        {"stopped at power-on", [](Bench&) {}, ready, ready + 20},
        {"playing", [](Bench& b) { b.host->command(playMsf(150, 9000)); b.clock.passSeconds(1.2345); }, 1, frame + 20},
        {"spinning up to play", [](Bench& b) { b.host->command(playMsf(150, 9000)); }, ready, ready + 20},
        {"10 ms before the frames start to pass",
         [](Bench& b) { b.host->command(playMsf(150, 9000)); b.clock.passSeconds(0.49); }, ready, ready + 20},
        {"holding", [](Bench& b) { b.host->command(playMsf(150, 9000)); b.clock.passSeconds(2); b.host->command({0x18}); },
         ready, ready + 20},
        {"at the end of a play", [](Bench& b) { b.host->command(playMsf(150, 160)); b.clock.passSeconds(2); },
         ready, ready + 20},
        {"no disc", [](Bench& b) { b.host->command({0x30, 0x80}); }, ready, ready + 20},
        {"not ready", [](Bench& b) { b.host->command({0x30, 0x80}); b.machine->insertDisc(0, ""); }, ready, ready + 20},
        {"passing the lead-in",
         [](Bench& b) {
             b.host->command({0x11}, 0, false);
             b.clock.passSeconds(0.5);
             b.host->command({0xC0}, 0, false);
             b.clock.passSeconds(1.01);
         },
         1, frame + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.setUp(b);
        const FirstByte q = firstByteOf(b, 0x50, 10);
        EXPECT_GE(q.after, c.least);
        EXPECT_LE(q.after, c.most);
        const FirstByte status = firstByteOf(b, 0x60, 1);
        EXPECT_LT(status.after, 20) << "the status is held ready";
        for (const std::uint8_t worked : {0x70, 0x73}) {
            const FirstByte other = firstByteOf(b, worked, 1);
            EXPECT_GE(other.after, ready) << std::hex << int{worked};
            EXPECT_LT(other.after, ready + 20) << std::hex << int{worked};
        }
    }
}

// The idle main loop reads the position, then the status, turn after turn:
// the position read that asks again for the record it was just told at rest
// waits for the pace. A read after anything but a status read (the lead-in
// search's back to back, a turn after a command), a read whose record has
// changed, and the first read at rest after frames passed, do not.
TEST(EmulatedDrive, TheIdleMainLoopIsPacedByItsPositionRead)
{
    constexpr std::int64_t ready = BusDrive::processingTime;
    constexpr std::int64_t pace = BusDrive::restPace;
    // The moment of each position read's first byte over a sequence of commands.
    const auto turns = [](Bench& b, const std::vector<std::uint8_t>& commands) {
        std::vector<std::int64_t> answers;
        for (const std::uint8_t c : commands) {
            const std::int64_t before = b.clock.now;
            const FirstByte f = firstByteOf(b, c, c == 0x50 ? 10 : c == 0x60 ? 1 : 0);
            if (c == 0x50)
                answers.push_back(before + f.after);
        }
        return answers;
    };
    {
        SCOPED_TRACE("holding: position, status, position, status...");
        Bench b;
        b.host->command(playMsf(150, 9000));
        b.clock.passSeconds(2);
        b.host->command({0x18});
        const auto at = turns(b, {0x50, 0x60, 0x50, 0x60, 0x50, 0x60, 0x50});
        for (std::size_t k = 1; k < at.size(); ++k) {
            EXPECT_GE(at[k] - at[k - 1], pace) << "turn " << k;
            EXPECT_LT(at[k] - at[k - 1], pace + 200) << "turn " << k;
        }
        EXPECT_EQ(b.host->discStatus(), 8);
    }
    {
        SCOPED_TRACE("back to back at rest, and after another command");
        Bench b;
        const std::int64_t t0 = b.clock.now;
        const auto at = turns(b, {0x50, 0x50, 0x50, 0x60, 0x70, 0x50});
        EXPECT_LT(at.back() - t0, 5 * (ready + 200)) << "no read waited for the pace";
    }
    {
        SCOPED_TRACE("the record changed: a seek between");
        Bench b;
        turns(b, {0x50, 0x60});
        b.host->command({0x10, 0x00, 0x10, 0x00});
        b.clock.passSeconds(0.5);
        const std::int64_t t0 = b.clock.now;
        turns(b, {0x60, 0x50});
        EXPECT_LT(b.clock.now - t0, 2 * (ready + 200));
    }
    {
        SCOPED_TRACE("the end of a play: the first record at rest comes at once");
        Bench b;
        b.host->command(playMsf(150, 160));
        b.clock.passSeconds(0.55);
        turns(b, {0x50, 0x60});
        EXPECT_EQ(b.host->discStatus(), 4);
        b.clock.passSeconds(0.2);
        const std::int64_t t0 = b.clock.now;
        const auto after = turns(b, {0x60, 0x50, 0x60, 0x50});
        EXPECT_EQ(b.host->discStatus(), 8);
        EXPECT_LT(after[0] - t0, 2 * (ready + 200));
        EXPECT_GE(after[1] - after[0], pace);
    }
    {
        SCOPED_TRACE("the lead-in search: read after read in the lead-in, every record in turn");
        Bench b;
        b.host->command({0x11}, 0, false);
        b.clock.passSeconds(0.5);
        b.host->command({0xC0}, 0, false);
        b.clock.passSeconds(0.6);
        const std::int64_t t0 = b.clock.now;
        std::vector<std::uint8_t> reads(60, 0x50);
        const auto at = turns(b, reads);
        EXPECT_LT(at.front() - t0, 1'000'000 / 75 + 200) << "the first read: the next frame";
        for (std::size_t k = 1; k < at.size(); ++k) {
            EXPECT_GE(at[k] - at[k - 1], ready) << "read " << k;
            EXPECT_LT(at[k] - at[k - 1], ready + 200) << "read " << k;
        }
        EXPECT_EQ(b.host->subQ()[0] & 0x0F, 1) << "still in the lead-in, its records";
    }
    {
        SCOPED_TRACE("no disc: nothing to tell, nothing to pace");
        Bench b;
        b.host->command({0x30, 0x80});
        const std::int64_t t0 = b.clock.now;
        turns(b, {0x50, 0x60, 0x50, 0x60, 0x50, 0x60});
        EXPECT_LT(b.clock.now - t0, 3 * (ready + 200));
    }
}

// While it plays, the record answered is the frame that came as it was due:
// one frame on from the last, read after read.
TEST(EmulatedDrive, ReadAfterReadWhilePlayingGivesEveryFrameInTurn)
{
    Bench b;
    b.host->command(playMsf(150, 9000));
    b.clock.passSeconds(1);
    int last = -1;
    for (int read = 0; read < 200; ++read) {
        const FirstByte q = firstByteOf(b, 0x50, 10);
        if ((q.answer[0] & 0x0F) != 1) {
            last = -1;  // an ADR 2 record carries no position
            continue;
        }
        const int at = qAbsolute(q.answer);
        if (last >= 0) {
            EXPECT_EQ(at, last + 1) << "read " << read;
        }
        last = at;
    }
}

// A sound device that sets the play's clock back a little after a position
// read has been answered does not take the record answered back.
TEST(EmulatedDrive, ARecordAnsweredStaysReportedWhenTheSoundDeviceSetsTheClockBack)
{
    BusDrive d;
    d.startWith(builtInDisc(), true);
    std::int64_t now = 1'000'000;
    const auto send = [&d, &now](std::vector<std::uint8_t> bytes) {
        bytes.insert(bytes.begin(), 0xFF);
        for (const std::uint8_t b : bytes) {
            d.setRequest(LinkRequest::sendStrobe, now, b);
            d.setRequest(LinkRequest::idle, now, 0xFF);
        }
    };
    const auto at = [&d](std::int64_t t) {
        const auto q = d.subQ(t);
        EXPECT_EQ(q[0] & 0x0F, 1) << "a record with a position";
        return qAbsolute(std::vector<std::uint8_t>(q.begin(), q.end()));
    };
    send(playMsf(150, 9000));
    now += BusDrive::playBusy + 2'000'000;
    send({0x50});
    const std::int32_t answered = at(now + 1'000'000 / 75 + 1);
    // The device says the play began 100 ms later than the drive's clock had it.
    const auto program = d.audioProgram();
    d.hear(program.play, (now - program.playSince - 100'000) * cdSampleRate / 1'000'000, now);
    const std::int32_t after = at(now + 5'000);
    EXPECT_GE(after, answered - 1) << "the record went back " << answered - after << " frames";
}

TEST(EmulatedDrive, OneRecordInTwentyCarriesAnotherAdr)
{
    Bench b;
    b.host->command(playMsf(150, disc().leadOut));
    b.clock.passSeconds(1);
    std::map<int, int> byFrame;  // ADR of each frame seen
    for (int i = 0; i < 2000; ++i) {
        auto q = b.host->subQ();
        byFrame[static_cast<int>(b.clock.now * 75 / 1'000'000)] = q[0] & 0x0F;
    }
    int two = 0;
    for (auto& [frame, adr] : byFrame)
        two += adr == 2;
    EXPECT_NEAR(static_cast<double>(two) / static_cast<double>(byFrame.size()), 0.05, 0.02);
}

TEST(EmulatedDrive, LeadInGivesTheTableOfContentsThenTrackOne)
{
    Bench b;
    b.host->command({0x11}, 0, false);
    while (b.host->busy()) b.clock.passSeconds(0.1);
    b.host->command({0xC0}, 0, false);
    while (b.host->busy()) b.clock.passSeconds(0.1);
    std::vector<int> points;
    int lastTrackSeen = -1;
    for (int i = 0; i < 700; ++i) {
        auto q = b.host->command({0x50}, 10, false);
        ASSERT_EQ(q.size(), 10u);
        EXPECT_EQ(q[1], 0);
        if (points.empty() || points.back() != q[2])
            points.push_back(q[2]);
        if (q[2] == 0xA1) {
            lastTrackSeen = fromBcd(q[7]);
            break;
        }
    }
    std::vector<int> expected;
    for (const DiscTrack& t : disc().tracks)
        expected.push_back(toBcd(t.number));
    expected.push_back(0xA0);
    expected.push_back(0xA1);
    EXPECT_EQ(points, expected);
    EXPECT_EQ(lastTrackSeen, disc().lastTrack());
    b.clock.passSeconds(4.5);
    auto q = b.host->subQ();
    EXPECT_EQ(q[1], 0x01) << "on into track 1";
    EXPECT_GT(qAbsolute(q), 150);
    EXPECT_EQ(b.host->discStatus(), 4);
}

TEST(EmulatedDrive, PlayRangesAreClampedOrRefused)
{
    const int leadOut = disc().leadOut;
    const int last = disc().lastTrack();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> command;
        int startsAt;  // -1: refused, the drive stays held at 00:05:00
        int endsAt;
    };
    const std::vector<Case> cases = {
        {"tracks 0-2 start at the first", {0xE8, 0x00, 0x02}, disc().tracks[0].start, disc().tracks[2].start},
        {"tracks 11-99 end at the lead-out", {0xE8, 0x11, 0x99}, disc().tracks[10].start, leadOut},
        {"a start past the last track", {0xE8, static_cast<std::uint8_t>(toBcd(last + 1)), 0x99}, -1, 0},
        {"an MSF start at the lead-out", playMsf(leadOut, leadOut + 10), -1, 0},
        {"an MSF start after its end", playMsf(3000, 2000), -1, 0},
        {"an MSF end past the lead-out", playMsf(leadOut - 150, leadOut + 750), leadOut - 150, leadOut},
    };
    for (const Case& c : cases) {
        Bench b;
        b.host->command({0x10, 0x00, 0x05, 0x00});
        b.host->command(c.command);
        if (c.startsAt < 0) {
            EXPECT_EQ(b.host->discStatus(), 8) << c.what;
            EXPECT_EQ(qAbsolute(b.host->subQ()), 375) << c.what;
            continue;
        }
        b.clock.passSeconds(0.52);
        EXPECT_NEAR(qAbsolute(b.host->subQ()), c.startsAt, 2) << c.what;
        // Run to the end: the drive holds on the range's last frame.
        b.clock.passSeconds((c.endsAt - c.startsAt) / 75.0 + 1);
        EXPECT_EQ(b.host->discStatus(), 8) << c.what;
        EXPECT_EQ(qAbsolute(b.host->subQ()), c.endsAt - 1) << c.what;
    }
}

TEST(EmulatedDrive, ChannelBitsModeAndLock)
{
    Bench b;
    b.host->command(playMsf(150, 900, 2));
    b.host->command({0x90, 0x09});
    b.host->command({0xA9});
    EXPECT_EQ(b.host->discStatus(), 4);
    b.host->command({0x30, 0x80});  // eject refused while locked
    EXPECT_EQ(b.host->discStatus(), 4);
    b.machine->ejectButton(0);
    EXPECT_EQ(b.host->discStatus(), 4);
    b.host->command({0xD3});
    b.host->command({0xA8});
    b.host->command({0x30, 0x80});
    EXPECT_EQ(b.host->discStatus(), 0x40);
    EXPECT_EQ(b.host->subQ(), std::vector<std::uint8_t>(10, 0));
    b.host->command({0x30, 0x81});  // back in from the tray: not ready, then stopped
    EXPECT_EQ(b.host->discStatus(), 0x20);
    b.clock.passSeconds(3.1);
    EXPECT_EQ(b.host->discStatus(), 0);
}

// The length of the disc in the drive, from its table of contents (0: none).
int tocSeconds(Bench& b)
{
    const auto toc = b.host->command({0x30, 0x90, 0x90, 0x82}, 192);
    return toc.size() == 192 ? toc[15] * 256 + toc[16] : -1;
}

// A disc put in where one is: the hand takes the old one out first, and the
// new one goes in (spinning up, not ready) once the player has had the time
// to see the drive empty.
void swapDisc(Bench& b, const std::string& disc)
{
    b.machine->insertDisc(0, disc);
    EXPECT_EQ(b.host->discStatus(), 0x40) << "the old disc out first";
    b.clock.passSeconds(4.9);
    EXPECT_EQ(b.host->discStatus(), 0x40);
    b.clock.passSeconds(0.2);
}

// Eject with the tray out pushes it back in with its disc, which spins up as
// a disc put in does; a locked drive with a disc takes none, as it ejects none.
TEST(EmulatedDrive, EjectTwiceReloadsAndALockedDriveKeepsItsDisc)
{
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "the drive's button" : "the eject command");
        Bench b;
        swapDisc(b, "4:00,5:00");
        EXPECT_EQ(b.host->discStatus(), 0x20);
        b.clock.passSeconds(3.1);
        const auto eject = [&] {
            if (button)
                b.machine->ejectButton(0);
            else
                b.host->command({0x30, 0x80});
        };
        eject();
        EXPECT_EQ(b.host->discStatus(), 0x40);
        eject();
        EXPECT_EQ(b.host->discStatus(), 0x20) << "back in: not ready";
        b.clock.passSeconds(2.9);
        EXPECT_EQ(b.host->discStatus(), 0x20);
        b.clock.passSeconds(0.2);
        EXPECT_EQ(b.host->discStatus(), 0);
        EXPECT_EQ(tocSeconds(b), 2 + 9 * 60) << "the disc it held";
        EXPECT_EQ(qAbsolute(b.host->subQ()), 150);
    }

    Bench b;
    b.host->command({0xA9});
    b.machine->insertDisc(0, "4:00,5:00");
    EXPECT_EQ(b.host->discStatus(), 0) << "locked: the disc stays";
    EXPECT_EQ(tocSeconds(b), disc().leadOut / 75);
    b.host->command({0xA8});
    swapDisc(b, "4:00,5:00");
    EXPECT_EQ(b.host->discStatus(), 0x20);
    b.clock.passSeconds(3.1);
    EXPECT_EQ(tocSeconds(b), 2 + 9 * 60);

    // Locked without a disc, a disc still goes in; an empty drive's eject closes nothing.
    MachineOptions empty;
    empty.noDisc = true;
    Bench e(empty);
    e.host->command({0x30, 0x80});
    EXPECT_EQ(e.host->discStatus(), 0x40);
    e.host->command({0xA9});
    e.machine->insertDisc(0, "");
    EXPECT_EQ(e.host->discStatus(), 0x20);
}

// Each powered drive holds its own disc, in the order the drives are given;
// every other drive the built-in one.
TEST(EmulatedDrive, EachPoweredDriveHoldsItsOwnDisc)
{
    MachineOptions o;
    o.poweredDrives = {5, 2, 0};
    o.discs = {"4:00,5:00", "1:00"};
    Bench b(o);
    const int builtIn = disc().leadOut / 75;
    for (const auto& [drive, seconds] : std::vector<std::pair<int, int>>{{5, 2 + 9 * 60}, {2, 62}, {0, builtIn}}) {
        b.host->drive = drive;
        EXPECT_EQ(tocSeconds(b), seconds) << "drive " << drive;
    }
    b.machine->power(7, true);
    b.host->drive = 7;
    EXPECT_EQ(tocSeconds(b), builtIn) << "a drive powered on later";
}

TEST(EmulatedDrive, TypeThreeKeepsAnInsertedDiscOutUntilLoaded)
{
    for (int type : {3, 7}) {
        Bench b(ofType(type));
        swapDisc(b, "4:00,5:00");
        EXPECT_EQ(b.host->discStatus(), type == 3 ? 0x40 : 0x20) << type;
        b.host->command({0x30, 0x81});
        EXPECT_EQ(b.host->discStatus(), 0x20);
        b.clock.passSeconds(3.1);
        EXPECT_EQ(b.host->discStatus(), 0);
        const auto toc = b.host->command({0x30, 0x90, 0x90, 0x82}, 192);
        EXPECT_EQ(toc[15] * 256 + toc[16], 2 + 9 * 60);
    }
}

TEST(EmulatedDrive, FaultsActAsAFailingDriveWould)
{
    struct Case {
        const char* kind;
        const char* argument;
        std::function<void(Bench&)> check;
    };
    const std::vector<Case> cases = {
        {"silent", "", [](Bench& b) { EXPECT_FALSE(b.host->sync()); }},
        {"silent-at", "50",
         [](Bench& b) {
             EXPECT_EQ(b.host->discStatus(), 0) << "other commands still answered";
             EXPECT_TRUE(b.host->sync());
             EXPECT_TRUE(b.host->send(0x50)) << "the byte itself is taken";
             EXPECT_FALSE(b.host->sync());
         }},
        {"short", "",
         [](Bench& b) {
             EXPECT_EQ(b.host->subQ().size(), 5u);
             EXPECT_EQ(b.host->subQ().size(), 10u) << "only the next response";
         }},
        {"noise", "",
         [](Bench& b) {
             std::set<std::vector<std::uint8_t>> answers;
             for (int i = 0; i < 5; ++i)
                 answers.insert(b.host->command({0x30, 0x90, 0x90, 0x85}, 52));
             EXPECT_EQ(answers.size(), 5u);
         }},
        {"bad-disc", "",
         [](Bench& b) {
             EXPECT_EQ(b.host->discStatus(), 0x90);
             b.host->command({0x00});
             b.clock.passSeconds(3);
             EXPECT_EQ(b.host->discStatus(), 0x90) << "a reset does not cure it";
             b.host->command({0x30, 0x80});
             b.machine->insertDisc(0, "");
             b.clock.passSeconds(3.1);
             EXPECT_EQ(b.host->discStatus(), 0);
         }},
        {"not-ready", "5",
         [](Bench& b) {
             EXPECT_EQ(b.host->discStatus(), 0x20);
             b.clock.passSeconds(4.9);
             EXPECT_EQ(b.host->discStatus(), 0x20);
             b.clock.passSeconds(0.2);
             EXPECT_EQ(b.host->discStatus(), 0);
         }},
        {"not-ready", "100000",
         [](Bench& b) {
             b.clock.passSeconds(99999);
             EXPECT_EQ(b.host->discStatus(), 0x20) << "longer than a day, as the script allows";
         }},
        {"laser-low", "3",
         [](Bench& b) {
             std::vector<int> answers;
             for (int i = 0; i < 81; ++i)
                 answers.push_back(b.host->command({0x73}, 1).at(0));
             EXPECT_EQ(std::count(answers.begin(), answers.begin() + 3, 1), 3);
             EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 3);
             EXPECT_EQ(std::count(answers.begin(), answers.end(), 255), 0);
         }},
        {"laser-stopped", "80",
         [](Bench& b) {
             int stopped = 0;
             for (int i = 0; i < 81; ++i)
                 stopped += b.host->command({0x73}, 1).at(0) == 255;
             EXPECT_EQ(stopped, 80);
         }},
    };
    for (const Case& c : cases) {
        Bench b;
        b.host->waitLimit = 2 * BusDrive::restPace;  // past a paced answer, well short of a time-out
        b.machine->fault(0, c.kind, c.argument);
        SCOPED_TRACE(c.kind);
        c.check(b);
        b.machine->fault(0, "none", "");
        b.clock.passSeconds(10);
        if (std::string(c.kind) != "bad-disc") {
            EXPECT_EQ(b.host->discStatus(), 0) << "none clears " << c.kind;
        }
        EXPECT_EQ(b.host->command({0x73}, 1).at(0), 0);
    }
}

TEST(EmulatedDrive, PowerOffSilencesAndPowerOnResets)
{
    Bench b;
    b.host->waitLimit = 2 * BusDrive::restPace;
    b.host->command(playMsf(150, 9000));
    b.clock.passSeconds(5);
    b.machine->power(0, false);
    EXPECT_FALSE(b.host->sync());
    b.machine->power(0, true);
    EXPECT_EQ(b.host->discStatus(), 0) << "powered on: stopped with its disc, ready";
    EXPECT_FALSE(b.host->busy());
    const auto q = b.host->subQ();
    ASSERT_EQ(q.size(), 10u);
    EXPECT_EQ(qAbsolute(q), disc().tracks.front().start) << "the head rests at track 1";
}

TEST(EmulatedDrive, EventsInsideAWaitAreSeenByTheHandshake)
{
    // Power goes while the host waits for the first response byte.
    Bench b;
    b.host->waitLimit = 50'000;
    ASSERT_TRUE(b.host->sync());
    b.host->send(0x70);
    b.clock.at(b.clock.now / 1e6 + 0.001, [&] { b.machine->power(0, false); });
    b.host->out(3, 0x92);
    EXPECT_FALSE(b.host->receive().has_value());
    b.host->out(3, 0x82);
    b.machine->power(0, true);
    b.clock.passSeconds(3);
    EXPECT_EQ(b.host->discStatus(), 0);
}

TEST(EmulatedDrive, TraceShowsSyncsCommandsBeepsAndEvents)
{
    MachineOptions o;
    o.poweredDrives = {0};
    Bench b(o);
    b.host->waitLimit = 20'000;
    b.host->command({0x70}, 1);
    b.host->command({0x10, 0x00, 0x02, 0x00});
    b.machine->beep();
    b.host->drive = 1;
    b.host->sync();
    b.machine->fault(0, "not-ready", "2");
    const std::string expected =
        "0.000 d0 sync\n"
        "0.000 d0 cmd 70 -> 00\n"
        "0.002 d0 sync\n"
        "0.002 d0 sync\n"
        "0.002 d0 cmd 10 00 02 00\n"
        "0.002 d0 sync\n"
        "0.002 beep\n"
        "0.002 d1 sync unanswered\n";
    EXPECT_EQ(b.out.str().substr(0, expected.size()), expected);
    EXPECT_NE(b.out.str().find(" drive 0 fault not-ready 2\n"), std::string::npos);

    // An event while the host waits for the first Q byte comes after the
    // command's whole line, not in the middle of it.
    Bench e;
    e.clock.at(0.001, [&] { e.machine->ejectButton(0); });
    ASSERT_EQ(e.host->command({0x50}, 10, false).size(), 10u);
    // (At rest the record is due 2 ms after the command.)
    static_assert(BusDrive::processingTime == 2'000);
    const std::string whole = "0.000 d0 sync\n"
                              "0.000 d0 cmd 50 -> 01 01 01 00 00 00 00 00 02 00\n"
                              "0.002 drive 0 eject\n";
    EXPECT_EQ(e.out.str(), whole) << "both written once the last byte is taken";
    e.machine->beep();
    EXPECT_EQ(e.out.str(), whole + "0.002 beep\n");
}

}  // namespace
}  // namespace zemo
