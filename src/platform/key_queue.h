#pragma once

// The keyboard's queue of a shown player (the terminal's, the window's):
// keys typed wait here until the player reads them, as many as
// keyQueueLimit (what comes beyond is lost, as on the PC), and keys handed
// in from another thread (the desktop's media keys) join them at the next
// read of what came.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zemo {

class KeyQueue {
public:
    // `handedIn` runs for each key handed in, on the thread that hands it
    // (it wakes the wait for a key), never once the queue is closed.
    explicit KeyQueue(std::function<void()> handedIn) : handedIn_(std::move(handedIn)) {}

    // --- the player's thread
    // A key typed; beyond the limit it is lost.
    void add(std::string key);
    bool empty() const { return keys_.empty(); }
    // The oldest key, or "" when none waits.
    std::string take();
    // The keys handed in since the last call join the queue; with none, this costs no lock.
    void takeHandedIn();

    // --- any thread
    // A key as the player receives it; nothing once the queue is closed.
    void handIn(std::string key);
    // No key is handed in from now on: what wakes for one may be closed.
    void close();

private:
    std::deque<std::string> keys_;
    std::function<void()> handedIn_;
    std::mutex lock_;
    std::vector<std::string> handed_;
    std::atomic<bool> arrived_{false};
    bool closed_ = false;
};

}  // namespace zemo
