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
    void sleep(int n) override;
    std::int64_t monotonicMicros() override { return clock_.nowMicros(); }

private:
    std::int64_t tickNow();

    MachineClock& clock_;
    KeyInput& keys_;
    std::int64_t lastTick_ = -1;
    std::uint64_t activityAfterPause_ = ~std::uint64_t{0};  // the machine's count as the last pause ended
};

}  // namespace zemo
