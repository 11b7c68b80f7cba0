#pragma once

// Real time, for a shown player (on the terminal, in a window): monotonic
// for the hardware, the local time of day for the player.

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace zemo {

class RealClock final : public MachineClock {
public:
    RealClock();
    ~RealClock() override;
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;
    std::int64_t nowMicros() override;
    double timeOfDaySeconds() override;
    void sleepUntil(std::int64_t micros) override;
    // Sleeps on a descriptor that keyArrived() signals.
    bool sleepUntilKey(std::int64_t micros, std::uint64_t mark) override;
    // Every bus access over real time comes here, for the count alone.
    void spend(std::int64_t) override { ++accesses_; }
    std::uint64_t activity() override { return accesses_; }
    // Runs before every sleep (the page shown shows a pending change with it,
    // and may end the program there).
    void setBeforeSleep(std::function<void()> hook) { beforeSleep_ = std::move(hook); }

private:
    void wakeSleeper() override;
    void runBeforeSleep();

    std::int64_t start_ = 0;
    std::function<void()> beforeSleep_;
    bool inHook_ = false;
    int wakeFd_ = -1;  // readable once a key has arrived since the last sleep
    std::uint64_t accesses_ = 0;
};

}  // namespace zemo
