#include <cerrno>
#include <ctime>

#include "platform/terminal/terminal.h"

namespace zemo {

namespace {

std::int64_t monotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

RealClock::RealClock() : start_(monotonicMicros()) {}

std::int64_t RealClock::nowMicros() { return monotonicMicros() - start_; }

double RealClock::timeOfDaySeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t t = ts.tv_sec;
    tm local{};
    localtime_r(&t, &local);
    const double s = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
    return s < 86400.0 ? s : 86399.999;  // a leap second stays inside the day
}

void RealClock::sleepUntil(std::int64_t micros)
{
    if (beforeSleep_ && !inHook_) {
        inHook_ = true;
        beforeSleep_();
        inHook_ = false;
    }
    if (micros <= nowMicros())
        return;
    const std::int64_t due = start_ + micros;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(due / 1000000);
    ts.tv_nsec = static_cast<long>(due % 1000000) * 1000;
    // A signal (a resize) cuts the sleep short; sleep on to the same moment.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace zemo
