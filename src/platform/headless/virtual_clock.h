#pragma once

// Headless time: moves only when the program waits or spends, and runs the
// script's events as their moments come.

#include <cstdint>
#include <functional>
#include <limits>

#include "platform/platform.h"

namespace zemo {

class VirtualClock final : public MachineClock {
public:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

    explicit VirtualClock(double startSecondsOfDay = 12 * 3600.0) : start_(startSecondsOfDay)
    {
        counting_ = true;
        nextEvent_ = never;
    }

    std::int64_t nowMicros() override { return now_; }
    double timeOfDaySeconds() override;
    void sleepUntil(std::int64_t micros) override;
    // A key the script types meanwhile ends it at the key's moment.
    bool sleepUntilKey(std::int64_t micros, std::uint64_t mark) override;
    void spend(std::int64_t micros) override
    {
        now_ += micros;
        if (now_ >= nextEvent_)
            runDue();
    }

    // fn runs when the clock reaches the moment given to schedule(); it may
    // schedule the next one. Only one moment is pending at a time.
    void onEvent(std::function<void()> fn) { event_ = std::move(fn); }
    void schedule(std::int64_t micros) { nextEvent_ = micros; }
    std::int64_t nextEvent() const { return nextEvent_; }

private:
    void runDue();

    double start_;
    std::function<void()> event_;
    bool inEvent_ = false;
};

}  // namespace zemo
