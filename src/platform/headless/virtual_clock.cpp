#include "platform/headless/virtual_clock.h"

#include <cmath>

namespace zemo {

double VirtualClock::timeOfDaySeconds()
{
    const double s = std::fmod(start_ + static_cast<double>(now_) / 1e6, 86400.0);
    return s < 0.0 ? s + 86400.0 : s;
}

// Every event up to the moment runs at its own time, in order.
void VirtualClock::sleepUntil(std::int64_t micros)
{
    while (nextEvent_ <= micros && !inEvent_) {
        if (nextEvent_ > now_)
            now_ = nextEvent_;
        runDue();
    }
    if (micros > now_)
        now_ = micros;
}

bool VirtualClock::sleepUntilKey(std::int64_t micros, std::uint64_t mark)
{
    if (keysArrived() != mark)
        return true;
    while (nextEvent_ <= micros && !inEvent_) {
        if (nextEvent_ > now_)
            now_ = nextEvent_;
        runDue();
        if (keysArrived() != mark)
            return true;
    }
    if (micros > now_)
        now_ = micros;
    return false;
}

void VirtualClock::runDue()
{
    // An event that itself waits (a dump, a check) must not start the next one.
    if (inEvent_)
        return;
    inEvent_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inEvent_};
    while (nextEvent_ <= now_) {
        const std::int64_t due = nextEvent_;
        nextEvent_ = never;
        if (event_)
            event_();
        if (nextEvent_ == due)  // an event that does not move on would repeat for ever
            nextEvent_ = never;
    }
}

}  // namespace zemo
