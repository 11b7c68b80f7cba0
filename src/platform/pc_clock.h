#pragma once

// The player's clock over the machine clock: time of day in PC timer ticks.

#include <cstdint>

#include "platform/platform.h"

namespace zemo {

class PcClock final : public SystemClock {
public:
    // One tick of the PC timer: 65536 periods of its 1193182 Hz crystal.
    static constexpr double tickSeconds = 65536.0 / 1193182.0;

    PcClock(MachineClock& clock, KeyInput& keys) : clock_(clock), keys_(keys) {}

    float seconds() override;
    float secondsAtOnce() override;
    float secondsPast(double start, double span) override;
    void sleep(int n) override;
    std::int64_t monotonicMicros() override { return clock_.nowMicros(); }

private:
    std::int64_t tickNow();
    static float secondsOf(std::int64_t tick);

    MachineClock& clock_;
    KeyInput& keys_;
    std::int64_t lastTick_ = -1;
    // The machine's count as the last pause ended, or as a loop's start was
    // read: a read that finds it unchanged is a loop on the clock alone.
    std::uint64_t activityAfterPause_ = ~std::uint64_t{0};
};

}  // namespace zemo
