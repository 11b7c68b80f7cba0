#include "platform/pc_clock.h"

#include <cmath>

namespace zemo {

namespace {

// A clock loop that reads the same tick again gives up this much time first.
constexpr std::int64_t sameTickPauseMicros = 1000;
constexpr double secondsPerDay = 86400.0;

}  // namespace

std::int64_t PcClock::tickNow()
{
    return static_cast<std::int64_t>(std::floor(clock_.timeOfDaySeconds() / tickSeconds));
}

float PcClock::seconds()
{
    std::int64_t tick = tickNow();
    if (tick == lastTick_) {
        clock_.sleepUntil(clock_.nowMicros() + sameTickPauseMicros);
        tick = tickNow();
    }
    lastTick_ = tick;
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
