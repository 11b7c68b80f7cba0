#pragma once

// The terminal's keyboard, read by a thread of its own that sleeps until the
// terminal sends something, so that the main loop's poll, a few hundred
// times a second, makes no system call when no key came. What it reads waits
// for the main thread, as much as a full keyboard's worth of the longest
// keys; beyond that a paste is read and dropped, costing no memory while the
// player is busy.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/wake_pipe.h"

namespace zemo::terminal {

// The bytes of keys held while the player is busy.
inline constexpr std::size_t readerHolds = keyQueueLimit * 16;

class KeyboardReader {
public:
    // Reads `fd` until destroyed; each arrival tells the clock (a wait on the
    // drive's answer may end for it) and wakes `wake`. Without a thread there
    // are no keys, as with a terminal that sends none.
    KeyboardReader(int fd, MachineClock& clock, const WakePipe& wake);
    ~KeyboardReader();
    KeyboardReader(const KeyboardReader&) = delete;
    KeyboardReader& operator=(const KeyboardReader&) = delete;

    // What came since the last take, and when the last of it came; false,
    // with no system call, when nothing came.
    bool take(std::string& bytes, std::int64_t& arrivedMicros);
    // The terminal has hung up: no key will ever come.
    bool gone() const { return gone_.load(std::memory_order_acquire); }

private:
    void run();

    int fd_;
    MachineClock& clock_;
    const WakePipe& wake_;
    WakePipe stop_;
    std::thread thread_;
    std::mutex lock_;
    std::string inbox_;
    std::int64_t arrived_ = 0;  // when the last of it came
    std::atomic<bool> came_{false};
    std::atomic<bool> gone_{false};
};

}  // namespace zemo::terminal
