#include "platform/pc_clock.h"

#include <algorithm>
#include <cmath>

namespace zemo {

namespace {

// A clock loop that reads the same tick again gives up this much time first.
constexpr std::int64_t sameTickPauseMicros = 1000;
constexpr double secondsPerDay = 86400.0;
// The most ticks a wait on the clock alone rests at a time.
constexpr std::int64_t restTicks = 2;

}  // namespace

std::int64_t PcClock::tickNow()
{
    return static_cast<std::int64_t>(std::floor(clock_.timeOfDaySeconds() / tickSeconds));
}

float PcClock::seconds()
{
    std::int64_t tick = tickNow();
    if (tick == lastTick_) {
        // A loop that does nothing but read the clock (no port access since
        // its last pause) would find the same tick until the next one comes:
        // it sleeps until then. One that works between its reads (the
        // calibration's polls) pauses the millisecond.
        std::int64_t until = clock_.nowMicros() + sameTickPauseMicros;
        if (clock_.activity() == activityAfterPause_) {
            const double left = (static_cast<double>(tick + 1) * tickSeconds - clock_.timeOfDaySeconds()) * 1e6;
            until = std::max(until, clock_.nowMicros() + static_cast<std::int64_t>(std::ceil(left)) + 1);
        }
        clock_.sleepUntil(until);
        activityAfterPause_ = clock_.activity();
        tick = tickNow();
    }
    lastTick_ = tick;
    return secondsOf(tick);
}

// A loop's start is the tick it is read in, never one a rest has reached:
// the rest until the next tick would make the loop a tick longer than the
// PC's (a one-second wait begun in the tick in which the last one ended
// would last 20 ticks). Its first read of the clock alone rests instead.
float PcClock::secondsAtOnce()
{
    const std::int64_t tick = tickNow();
    lastTick_ = tick;
    activityAfterPause_ = clock_.activity();
    return secondsOf(tick);
}

// A wait on the clock alone rests from tick to tick two at a time, towards the
// tick that ends it (past the day's last tick, the first after midnight): the
// same readings at the same moments to the loop, half the wake-ups, and what
// is drawn before a rest (a window's blinking cells) still keeps its pace.
float PcClock::secondsPast(double start, double span)
{
    for (;;) {
        const std::int64_t tick = tickNow();
        const float r = secondsOf(tick);
        if (std::floor(std::fabs(static_cast<double>(r) - start)) >= span) {
            lastTick_ = tick;
            activityAfterPause_ = clock_.activity();
            return r;
        }
        // The first tick after this one whose reading ends the wait.
        const auto lastOfDay = static_cast<std::int64_t>(std::floor(secondsPerDay / tickSeconds));
        std::int64_t end = tick + 1;
        while (end < tick + restTicks && end <= lastOfDay &&
               std::floor(std::fabs(static_cast<double>(secondsOf(end)) - start)) < span)
            ++end;
        const double left = (static_cast<double>(end) * tickSeconds - clock_.timeOfDaySeconds()) * 1e6;
        clock_.sleepUntil(clock_.nowMicros() + std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(left)) + 1,
                                                                      sameTickPauseMicros));
    }
}

float PcClock::secondsOf(std::int64_t tick)
{
    // The last tick of the day must not round up to midnight.
    const auto s = static_cast<float>(static_cast<double>(tick) * tickSeconds);
    return s < static_cast<float>(secondsPerDay) ? s
                                                 : std::nextafter(static_cast<float>(secondsPerDay), 0.0F);
}

void PcClock::sleep(int n)
{
    const std::int64_t span = n > 0 ? std::int64_t{n} * 1000000 : 0;
    keys_.waitForKey(clock_.nowMicros() + span);
}

}  // namespace zemo
