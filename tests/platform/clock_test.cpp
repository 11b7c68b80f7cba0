#include <gtest/gtest.h>

#include <cmath>

#include "platform/headless/script.h"
#include "platform/headless/scripted_keys.h"
#include "platform/headless/virtual_clock.h"
#include "platform/pc_clock.h"

namespace zemo {
namespace {

constexpr double tick = 65536.0 / 1193182.0;

struct Clocks {
    explicit Clocks(double start = 12 * 3600.0) : clock(start) {}
    VirtualClock clock;
    ScriptedKeys keys{clock};
    PcClock pc{clock, keys};
};

TEST(PcClock, ReadsWholeTicksSinceMidnight)
{
    const double starts[] = {0.0, 43200.0, 43200.03, 86399.99};
    for (const double start : starts) {
        SCOPED_TRACE(start);
        Clocks c(start);
        const double t = c.clock.timeOfDaySeconds();
        const float s = c.pc.seconds();
        EXPECT_LT(s, 86400.0F);
        EXPECT_LE(s, t + 1e-2);
        EXPECT_GT(s, t - tick - 1e-2);
        const double ticks = static_cast<double>(s) / tick;
        EXPECT_NEAR(ticks, std::round(ticks), 0.2);  // within float precision of a tick boundary
    }
}

TEST(PcClock, ReadingTheSameTickAgainFirstSleepsOneMillisecond)
{
    Clocks c;
    c.pc.seconds();
    const auto t0 = c.clock.nowMicros();
    c.pc.seconds();
    EXPECT_EQ(c.clock.nowMicros() - t0, 1000);
    // A read in a new tick costs nothing.
    c.clock.spend(60000);
    const auto t1 = c.clock.nowMicros();
    c.pc.seconds();
    EXPECT_EQ(c.clock.nowMicros(), t1);
}

TEST(PcClock, AOneSecondLoopNeitherSpinsNorEndsLate)
{
    // A loop on the clock alone sleeps from tick to tick; one that works the
    // machine between its reads (the calibration's polls) a millisecond a read.
    for (const bool polls : {false, true}) {
        SCOPED_TRACE(polls ? "polls between the reads" : "the clock alone");
        Clocks c;
        const float start = c.pc.seconds();
        const auto t0 = c.clock.nowMicros();
        int reads = 0;
        while (c.pc.seconds() < start + 1.0F) {
            ++reads;
            if (polls)
                c.clock.spend(101);
        }
        const double spent = static_cast<double>(c.clock.nowMicros() - t0) / 1e6;
        EXPECT_GE(spent, 1.0 - tick);
        EXPECT_LE(spent, 1.0 + tick);
        if (polls) {
            EXPECT_GE(reads, 850);
            EXPECT_LE(reads, 1000);  // about one read a millisecond and its polls
        } else {
            EXPECT_LE(reads, 22);  // a read a tick (and the first pause)
        }
        // Never late: the loop ends in the tick a second on.
        EXPECT_LT(std::fmod(c.clock.timeOfDaySeconds(), tick) * 1e6, polls ? 1200.0 : 5.0);
    }
}

// A wait takes its start at once, in the tick it is in, as the PC did: one
// begun in the tick in which the wait before it ended lasts 19 ticks, not a
// tick more, and still reads the clock once a tick.
TEST(PcClock, AWaitBegunInTheTickTheLastOneEndedInLastsNineteenTicks)
{
    Clocks c;
    int reads = 0;
    const auto waitOneSecond = [&c, &reads] {
        const double start = c.pc.secondsAtOnce();
        reads = 0;
        while (std::floor(std::fabs(static_cast<double>(c.pc.seconds()) - start)) < 1.0)
            ++reads;
    };
    waitOneSecond();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto t0 = c.clock.nowMicros();
        waitOneSecond();
        EXPECT_NEAR(static_cast<double>(c.clock.nowMicros() - t0) / 1e6, 19 * tick, 1e-5);
        EXPECT_LE(reads, 19);
    }
    // A loop that works between its reads (the calibration) counts from the same tick.
    const auto t0 = c.clock.nowMicros();
    const double start = c.pc.secondsAtOnce();
    while (static_cast<double>(c.pc.seconds()) <= start + 1.0)
        c.clock.spend(101);
    EXPECT_NEAR(static_cast<double>(c.clock.nowMicros() - t0) / 1e6, 19 * tick, 0.0012);
}

// A machine clock that counts the rests taken on it.
struct CountedRests final : MachineClock {
    explicit CountedRests(double start) : inner(start) {}
    VirtualClock inner;
    int rests = 0;
    std::int64_t nowMicros() override { return inner.nowMicros(); }
    double timeOfDaySeconds() override { return inner.timeOfDaySeconds(); }
    void sleepUntil(std::int64_t micros) override
    {
        ++rests;
        inner.sleepUntil(micros);
    }
    void spend(std::int64_t micros) override { inner.spend(micros); }
    std::uint64_t activity() override { return inner.activity(); }
};

// A one-second wait on the clock alone ends at the reading, and the moment,
// at which reading the clock over and over would end it, also across
// midnight, with a rest in two ticks in place of one a tick.
TEST(PcClock, AOneSecondWaitRestsEveryOtherTickAndEndsWhereReadingOverAndOverWould)
{
    for (const double start : {12 * 3600.0, 12 * 3600.0 + 0.7 * tick, 86399.5, 86399.99}) {
        SCOPED_TRACE(start);
        Clocks spun(start);
        CountedRests counted(start);
        ScriptedKeys keys{counted.inner};
        PcClock pc{counted, keys};
        for (int wait = 0; wait < 3; ++wait) {
            const double from = spun.pc.secondsAtOnce();
            float last = 0;
            while (std::floor(std::fabs(static_cast<double>(last = spun.pc.seconds()) - from)) < 1.0) {
            }
            const int restsBefore = counted.rests;
            const float ended = pc.secondsPast(pc.secondsAtOnce(), 1.0);
            EXPECT_EQ(ended, last) << "wait " << wait;
            EXPECT_EQ(counted.nowMicros(), spun.clock.nowMicros()) << "wait " << wait;
            EXPECT_LE(counted.rests - restsBefore, 11) << "wait " << wait;
        }
    }
}

TEST(PcClock, WrapsAtMidnight)
{
    Clocks c(23 * 3600.0 + 59 * 60 + 59);
    EXPECT_GT(c.pc.seconds(), 86398.0F);
    c.clock.sleepUntil(2000000);
    const float s = c.pc.seconds();
    EXPECT_GE(s, 1.0F - static_cast<float>(tick));
    EXPECT_LE(s, 1.0F);
    EXPECT_NEAR(c.clock.timeOfDaySeconds(), 1.0, 1e-9);
}

TEST(PcClock, SleepEndsAtItsTimeOrAtAKeyThatStaysQueued)
{
    struct Case {
        const char* script;
        int sleepSeconds;
        double endsAt;
        const char* keyAfter;
    };
    const Case cases[] = {
        {"wait 2\nkey P\nwait 100\n", 5, 2.0, "P"},
        {"wait 7\nkey P\nwait 100\n", 5, 5.0, ""},
        {"key Q\nwait 100\n", 5, 0.0, "Q"},
        {"wait 100\n", 0, 0.0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.script);
        Clocks c;
        TextScreen screen;
        ScriptRunner runner(c.clock, c.keys, screen);
        for (auto& item : parseScript(k.script, "t"))
            runner.add(std::move(item));
        runner.start();
        c.pc.sleep(k.sleepSeconds);
        EXPECT_DOUBLE_EQ(static_cast<double>(c.clock.nowMicros()) / 1e6, k.endsAt);
        EXPECT_EQ(c.keys.poll(), k.keyAfter);
    }
}

TEST(VirtualClock, RunsEachEventAtItsOwnTimeBeforeReturning)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    TextScreen screen;
    ScriptRunner runner(clock, keys, screen);
    std::vector<std::int64_t> seen;
    const auto mark = [&] {
        ScriptItem item;
        item.kind = ScriptItem::Kind::check;
        item.action = [&] { seen.push_back(clock.nowMicros()); };
        runner.add(std::move(item));
    };
    mark();
    for (auto& item : parseScript("wait 0.25", "t"))
        runner.add(std::move(item));
    mark();
    for (auto& item : parseScript("wait 0\nwait 0.5", "t"))
        runner.add(std::move(item));
    mark();
    for (auto& item : parseScript("wait 1", "t"))
        runner.add(std::move(item));
    runner.start();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    clock.sleepUntil(900000);  // passes two events on its way
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 250000, 750000}));
    EXPECT_EQ(clock.nowMicros(), 900000);
    // The last wait ends the script, even inside a bus access.
    for (int i = 0; i < 849999; ++i)
        clock.spend(1);
    EXPECT_THROW(clock.spend(1), ScriptEnded);
    EXPECT_EQ(clock.nowMicros(), 1750000);
}

// The wait for a position read's answer ends at a key the script types
// meanwhile, at the key's own moment; without one it runs its whole time.
TEST(VirtualClock, AScriptedKeyEndsAWaitThatAKeyMayEnd)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    TextScreen screen;
    ScriptRunner runner(clock, keys, screen);
    for (auto& item : parseScript("wait 0.25\nkey L\nwait 0.5\nkey M\nwait 1", "t"))
        runner.add(std::move(item));
    runner.start();
    const std::uint64_t mark = clock.keysArrived();
    EXPECT_TRUE(clock.sleepUntilKey(600000, mark));
    EXPECT_EQ(clock.nowMicros(), 250000);
    EXPECT_TRUE(clock.sleepUntilKey(600000, mark)) << "a key since the mark ends it at once";
    EXPECT_EQ(clock.nowMicros(), 250000);
    EXPECT_FALSE(clock.sleepUntilKey(600000, clock.keysArrived()));
    EXPECT_EQ(clock.nowMicros(), 600000);
    EXPECT_TRUE(clock.sleepUntilKey(1000000, clock.keysArrived()));
    EXPECT_EQ(clock.nowMicros(), 750000);
    EXPECT_EQ(keys.poll(), "L");
    EXPECT_EQ(keys.poll(), "M");
}

}  // namespace
}  // namespace zemo
