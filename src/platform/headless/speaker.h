#pragma once

#include <functional>

#include "platform/platform.h"

namespace zemo {

// Headless beeps: counted, and each reported (the trace records them).
class HeadlessSpeaker final : public Speaker {
public:
    void beep() override
    {
        ++beeps_;
        if (report_)
            report_();
    }
    void onBeep(std::function<void()> report) { report_ = std::move(report); }
    int beeps() const { return beeps_; }

private:
    int beeps_ = 0;
    std::function<void()> report_;
};

}  // namespace zemo
