#include "platform/real_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace zemo {

namespace {

std::int64_t monotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

// Without the descriptor a key cannot cut a sleep short; the sleep then runs its time.
RealClock::RealClock() : start_(monotonicMicros()), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RealClock::~RealClock()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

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

void RealClock::runBeforeSleep()
{
    if (beforeSleep_ && !inHook_) {
        // The hook may end the program (a signal): it is free to run again after.
        struct Leave {
            bool& in;
            ~Leave() { in = false; }
        } leave{inHook_};
        inHook_ = true;
        beforeSleep_();
    }
}

void RealClock::sleepUntil(std::int64_t micros)
{
    runBeforeSleep();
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

bool RealClock::sleepUntilKey(std::int64_t micros, std::uint64_t mark)
{
    if (wakeFd_ < 0)
        return MachineClock::sleepUntilKey(micros, mark);
    runBeforeSleep();
    for (;;) {
        // The count is read after the descriptor was last emptied, so a key
        // that comes in between leaves it readable and the poll returns.
        if (keysArrived() != mark)
            return true;
        const std::int64_t left = micros - nowMicros();
        if (left <= 0)
            return false;
        pollfd fd{wakeFd_, POLLIN, 0};
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left / 1000000);
        ts.tv_nsec = static_cast<long>(left % 1000000) * 1000;
        if (::ppoll(&fd, 1, &ts, nullptr) > 0 && (fd.revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
    }
}

void RealClock::wakeSleeper()
{
    if (wakeFd_ < 0)
        return;
    const std::uint64_t one = 1;
    // The counter cannot overflow at a key a time; a full one is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace zemo
