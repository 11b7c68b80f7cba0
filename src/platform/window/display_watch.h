#pragma once

// The display's connection, watched by a thread of its own that sleeps until
// the display sends something (a key, most often), then says so and sleeps
// again once the main thread has taken it: the main loop's poll, a few
// hundred times a second, makes no system call while nothing came, and a
// wait for a key blocks on the wake pipe.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/wake_pipe.h"

namespace zemo::window {

class DisplayWatch {
public:
    // Each arrival wakes `wake` and tells the clock (a wait on the drive's
    // answer that a key may end). Throws std::system_error when no pipe or
    // thread can be had.
    DisplayWatch(int displayFd, MachineClock& clock, const WakePipe& wake);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Whether the display has sent something since the last take.
    bool take() { return arrived_.exchange(false, std::memory_order_acquire); }
    // The main thread has read what the display sent: watch for more.
    void rearm();

private:
    void run();

    int fd_;
    MachineClock& clock_;
    const WakePipe& wake_;
    WakePipe stop_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable armed_;
    bool watching_ = true;
    bool stopping_ = false;
    std::atomic<bool> arrived_{false};
};

}  // namespace zemo::window
