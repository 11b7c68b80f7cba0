#pragma once

// A pipe that wakes a wait: the main thread's wait for a key, written by a
// signal handler (a resize, a continue, an ending signal), by a thread that
// reads the keyboard or watches the display, and by a key handed in from
// another thread; and a thread's own, told to stop. The wait it ends reads it
// empty.

#include <atomic>
#include <cstdint>

namespace zemo {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe() { close(); }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // False, with errno set, when no pipe can be had.
    bool open();
    // Nothing wakes through it from now on.
    void close();
    // From any thread or a signal handler; nothing once closed.
    void wake() const;
    // Sleeps until woken or `waitMicros` pass (below 0: until woken); what woke it is taken.
    void sleep(std::int64_t waitMicros) const;
    // For a poll of a thread's own: readable once woken; drain() takes what woke it.
    int fd() const { return read_.load(); }
    void drain() const;

private:
    std::atomic<int> read_{-1};
    std::atomic<int> write_{-1};
};

}  // namespace zemo
