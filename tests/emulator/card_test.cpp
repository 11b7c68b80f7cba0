#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include "emulator/bus_drive.h"
#include "emulator/machine.h"
#include "emulator/trace.h"
#include "host.h"

namespace zemo {
namespace {

using test::Host;
using test::StepClock;

MachineOptions optionsWith(int base, int cardDrives, std::vector<int> powered)
{
    MachineOptions o;
    o.cardBase = base;
    o.cardDrives = cardDrives;
    o.poweredDrives = std::move(powered);
    return o;
}

TEST(EmulatedCard, RegistersMirrorAtBasePlusEightAndOtherPortsReadEmpty)
{
    for (int base : {0x300, 0x220, 0x280}) {
        StepClock clock;
        Machine m(optionsWith(base, 8, {0}), clock, nullptr);
        Host host(m, clock, base);
        host.out(2, host.control(0));  // drive 0 at rest
        host.out(0, 0x5A);
        for (int reg = 0; reg < 3; ++reg)
            EXPECT_EQ(host.in(reg), host.in(reg + 8)) << std::hex << base << " register " << reg;
        EXPECT_EQ(host.in(0), 0x5A) << "an output port reads its latch";
        EXPECT_EQ(host.in(2), host.control(0));
        EXPECT_EQ(host.in(1) & 3, 0) << "at rest the handshake bits are 0";
        for (int off : {-1, 4, 7, 12, 0x20})
            EXPECT_EQ(host.in(off), 0xFF) << std::hex << base << "+" << off;
    }
}

TEST(EmulatedCard, NoCardReadsEmptyEverywhere)
{
    StepClock clock;
    MachineOptions o;
    o.cardPresent = false;
    Machine m(o, clock, nullptr);
    Host host(m, clock);
    for (int off : {0, 1, 2, 8, 9, 10})
        EXPECT_EQ(host.in(off), 0xFF);
    EXPECT_FALSE(host.sync());
}

TEST(EmulatedCard, ModeWordsSetDataDirectionAndClearLatches)
{
    StepClock clock;
    Machine m(MachineOptions{}, clock, nullptr);
    Host host(m, clock);
    host.out(2, host.control(0));
    host.out(0, 0x33);
    host.out(3, 0x92);  // port A in: the drive's lines, and nobody drives them
    EXPECT_EQ(host.in(2), 0) << "a mode word clears the control latch";
    EXPECT_EQ(host.in(0), 0xFF);
    host.out(3, 0x82);
    EXPECT_EQ(host.in(0), 0) << "and the data latch";
    // Riding through the cleared lines: a command after the mode words still works.
    EXPECT_EQ(host.discStatus(), 0);
    EXPECT_TRUE(host.lastSync);
}

TEST(EmulatedCard, EchoesDriveBitsOnlyOnAnEightDriveCard)
{
    for (int cardDrives : {8, 4}) {
        StepClock clock;
        Machine m(optionsWith(0x300, cardDrives, {0}), clock, nullptr);
        Host host(m, clock);
        for (int d = 0; d < 8; ++d) {
            host.drive = d;
            host.out(2, host.control(0));
            const int echo = (host.status() & 0x18) >> 3;
            EXPECT_EQ(echo, cardDrives == 8 ? (d & 3) : 0) << cardDrives << "-drive card, drive " << d;
        }
    }
}

TEST(EmulatedCard, OnlyTheSelectedPoweredDriveAnswers)
{
    struct Case {
        int cardDrives;
        std::vector<int> powered;
        int selected;
        bool answers;
    };
    const Case cases[] = {
        {8, {0}, 0, true},    {8, {0}, 1, false},     {8, {2}, 2, true}, {8, {2}, 6, false},
        {8, {0, 5}, 5, true}, {8, {7}, 7, true},      {4, {3}, 3, true}, {4, {0}, 4, false},
        {8, {}, 0, false},
    };
    for (const Case& c : cases) {
        StepClock clock;
        Machine m(optionsWith(0x300, c.cardDrives, c.powered), clock, nullptr);
        Host host(m, clock);
        host.drive = c.selected;
        host.waitLimit = 20'000;
        EXPECT_EQ(host.sync(), c.answers) << "drive " << c.selected << " on a " << c.cardDrives << "-drive card";
    }
}

TEST(EmulatedCard, HandshakeTimesAndWaitsBlockOnTheDueTime)
{
    StepClock clock;
    Machine m(MachineOptions{}, clock, nullptr);
    Host host(m, clock);
    host.out(2, host.control(0));

    // At rest a status read costs a microsecond and never sleeps.
    std::int64_t t = clock.now;
    host.status();
    EXPECT_EQ(clock.now - t, 1);
    EXPECT_EQ(clock.sleeps, 0);

    // A send strobe is acknowledged at once, and withdrawn at once.
    host.out(0, 0xFF);
    host.out(2, host.control(1));
    EXPECT_EQ(host.status() & 3, 2);
    host.out(2, host.control(0));
    EXPECT_EQ(host.status() & 3, 0);

    // The first byte of a worked-out answer (the busy read's) is due 2 ms
    // after the command's last byte.
    std::int64_t lastByte = clock.now;
    ASSERT_TRUE(host.send(0x70));
    host.out(3, 0x92);
    host.out(2, host.control(3));
    int sleepsBefore = clock.sleeps;
    EXPECT_EQ(host.status() & 3, 0) << "a read before the due time finds the old value";
    EXPECT_EQ(clock.sleeps, sleepsBefore + 1) << "and blocks instead of spinning";
    EXPECT_GE(clock.now - lastByte, 2000);
    EXPECT_LT(clock.now - lastByte, 2100);
    EXPECT_EQ(host.status() & 3, 2);
    EXPECT_EQ(host.in(0), 0) << "not busy";
    host.out(2, host.control(2));
    EXPECT_EQ(host.status() & 3, 0);

    // The status, which the drive holds ready, is there at once.
    host.out(3, 0x82);
    ASSERT_TRUE(host.sync());
    lastByte = clock.now;
    ASSERT_TRUE(host.send(0x60));
    host.out(3, 0x92);
    host.out(2, host.control(3));
    sleepsBefore = clock.sleeps;
    EXPECT_EQ(host.status() & 3, 2);
    EXPECT_EQ(clock.sleeps, sleepsBefore);
    EXPECT_LT(clock.now - lastByte, 20);
    EXPECT_EQ(host.in(0), 0) << "status 0: a disc, stopped";
    host.out(2, host.control(2));
    EXPECT_EQ(host.status() & 3, 0);

    // A strobe nobody answers costs 0.1 ms a poll.
    host.out(2, host.control(3));
    t = clock.now;
    host.status();
    EXPECT_EQ(clock.now - t, 100);
}

// Over a clock that is not virtual (as real time is not), an untraced
// machine reads the clock only where it can change what a drive does, a
// traced one at every access: the same accesses must read the same values at
// the same moments. Commands keep the drives answering; raw accesses at every
// register and its mirror, with any value, reach the changes of drive (with
// a response half read), the mode words and the strobes no drive answers. A
// four-drive card has no drive behind half the selections.
void compareClockReadings(const MachineOptions& o)
{
    SCOPED_TRACE(std::to_string(o.cardDrives) + "-drive card");
    StepClock sparingClock, tracedClock;
    std::ostringstream out;
    Trace trace(out, tracedClock);
    Machine sparing(o, sparingClock, nullptr), traced(o, tracedClock, &trace);
    Host sparingHost(sparing, sparingClock), tracedHost(traced, tracedClock);
    sparingHost.waitLimit = tracedHost.waitLimit = 20'000;
    std::minstd_rand pick;
    const std::vector<std::vector<std::uint8_t>> commands = {{0x60}, {0x70}, {0x50}, {0x13, 0, 2, 0, 0, 40, 0}};
    for (int step = 0; step < 4000; ++step) {
        const auto choice = pick() % 8;
        const auto offset = static_cast<int>(pick() % 4 + (pick() % 2) * 8);
        const auto value = static_cast<std::uint8_t>(pick());
        if (choice == 0) {
            sparingHost.drive = tracedHost.drive = static_cast<int>(pick() % 8);
            // Half the commands leave response bytes unread, for the raw strobes to find.
            const auto& c = commands[pick() % commands.size()];
            const auto length = static_cast<int>(pick() % 11);
            const bool closing = pick() % 2 == 0;
            EXPECT_EQ(sparingHost.command(c, length, closing), tracedHost.command(c, length, closing)) << "step " << step;
        } else if (choice < 4) {
            sparingHost.out(offset, value);
            tracedHost.out(offset, value);
        } else {
            ASSERT_EQ(sparingHost.in(offset), tracedHost.in(offset)) << "step " << step << " register " << offset;
        }
        ASSERT_EQ(sparingClock.now, tracedClock.now) << "step " << step;
        ASSERT_EQ(sparingClock.sleeps, tracedClock.sleeps) << "step " << step;
    }
}

TEST(EmulatedCard, OverRealTimeReadingTheClockOnlyWhereItMattersReadsWhatReadingItAlwaysDoes)
{
    for (const MachineOptions& o : {optionsWith(0x300, 8, {0, 2, 5}), optionsWith(0x300, 4, {0, 2})})
        compareClockReadings(o);
}

// A drive the host leaves with a strobe out sees the request go, as if the
// host had set it idle: the byte it was giving counts as taken, and a strobe
// when the host comes back asks for the next one.
TEST(EmulatedCard, ADriveLeftWithAStrobeOutSeesItsRequestGo)
{
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        StepClock clock;
        std::ostringstream out;
        Trace trace(out, clock);
        Machine m(optionsWith(0x300, 8, {0, 2}), clock, traced ? &trace : nullptr);
        Host host(m, clock);
        host.waitLimit = 2 * BusDrive::restPace;  // the first byte of a paced position read
        const std::vector<std::uint8_t> record = host.subQ();  // at rest: the same every time
        ASSERT_EQ(record.size(), 10U);
        // The first byte that differs from the one after it.
        const auto k = static_cast<std::size_t>(std::adjacent_find(record.begin(), record.end(),
                                                                   std::not_equal_to<>()) - record.begin());
        ASSERT_LT(k + 1, record.size());
        host.command({0x50}, 0, false);  // taken, its response not read
        host.out(3, 0x92);
        for (std::size_t i = 0; i < k; ++i)
            ASSERT_EQ(host.receive(), record[i]);
        host.out(2, host.control(3));
        ASSERT_TRUE(host.waitFor(true));
        EXPECT_EQ(host.in(0), record[k]);
        host.drive = 2;  // nothing to answer there
        host.out(2, host.control(3));
        host.drive = 0;
        host.out(2, host.control(3));
        ASSERT_TRUE(host.waitFor(true));
        EXPECT_EQ(host.in(0), record[k + 1]);
    }
}

TEST(EmulatedCard, FindsTheDriveCountAsTheProbeDoes)
{
    // The player's count: idle for each of drives 0..3, then the echo.
    for (int cardDrives : {8, 4}) {
        StepClock clock;
        Machine m(optionsWith(0x300, cardDrives, {0}), clock, nullptr);
        Host host(m, clock);
        int count = 0;
        for (int d = 0; d < 4; ++d) {
            host.drive = d;
            host.out(2, host.control(0));
            if (((host.status() & 0x18) >> 3) == d)
                ++count;
        }
        EXPECT_EQ(count, cardDrives == 8 ? 4 : 1);
    }
}

TEST(EmulatedCard, CardLeavesAndReturns)
{
    StepClock clock;
    std::ostringstream out;
    Trace trace(out, clock);
    Machine m(MachineOptions{}, clock, &trace);
    Host host(m, clock);
    host.waitLimit = 20'000;
    ASSERT_TRUE(host.sync());
    m.removeCard();
    EXPECT_EQ(host.in(1), 0xFF);
    EXPECT_FALSE(host.sync());
    const int sleeps = clock.sleeps;
    host.out(2, host.control(1));
    host.in(1);
    EXPECT_GT(clock.sleeps, sleeps) << "a poll of a missing card with a strobe out waits";
    m.insertCard();
    EXPECT_TRUE(host.sync());
    EXPECT_NE(out.str().find("card remove"), std::string::npos);
    EXPECT_NE(out.str().find("card insert"), std::string::npos);
}

TEST(EmulatedCard, RefusesMachinesThatCannotBeBuilt)
{
    const auto bad = [](auto change) {
        MachineOptions o;
        change(o);
        StepClock clock;
        EXPECT_THROW(Machine(o, clock, nullptr), MachineError);
    };
    bad([](MachineOptions& o) { o.cardDrives = 6; });
    bad([](MachineOptions& o) { o.driveType = 16; });
    bad([](MachineOptions& o) { o.driveRevision = -1; });
    bad([](MachineOptions& o) { o.poweredDrives = {8}; });
    bad([](MachineOptions& o) { o.cardDrives = 4, o.poweredDrives = {5}; });
    bad([](MachineOptions& o) { o.cardBase = 0xFFFA; });
    bad([](MachineOptions& o) { o.discs = {"3:7"}; });
    bad([](MachineOptions& o) { o.poweredDrives = {0}, o.discs = {"3:00", "4:00"}; });
    bad([](MachineOptions& o) { o.poweredDrives = {0, 1}, o.discs = {"", "3:7"}; });
}

}  // namespace
}  // namespace zemo
