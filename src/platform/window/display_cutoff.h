#pragma once

// Bounds every wait on the display once the program is to end. Xlib waits
// on the display for as long as it gives no answer (an X server that is
// stopped, or that a closed window has left waiting for an event that never
// comes); once a signal or the way out has asked the program to end, a
// display that holds it longer than a moment is cut off: its connection is
// shut down, every wait on it ends at once with the connection lost, and the
// program goes on out as it does when a display goes away.

#include <atomic>
#include <thread>

#include "platform/wake_pipe.h"

namespace zemo::window {

// How long the display may hold a program that is ending.
inline constexpr int cutoffGraceMillis = 500;

class DisplayCutoff {
public:
    // Watches the connection on displayFd, through a descriptor of its own
    // that keeps the socket until this is destroyed (so that the cut can
    // never reach another file that takes the number once SDL closes its own).
    // Throws std::system_error when no pipe or thread can be had.
    explicit DisplayCutoff(int displayFd, int graceMillis = cutoffGraceMillis);
    ~DisplayCutoff();
    DisplayCutoff(const DisplayCutoff&) = delete;
    DisplayCutoff& operator=(const DisplayCutoff&) = delete;

    // The program is to end: the display has a moment from now (from the
    // first call) to let it. Async-signal-safe: a signal handler calls it.
    void ending() const { ending_.wake(); }
    // Whether the connection has been cut.
    bool cut() const { return cut_.load(std::memory_order_acquire); }

private:
    void run();

    int fd_ = -1;
    int graceMillis_;
    WakePipe ending_;
    WakePipe stop_;
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace zemo::window
