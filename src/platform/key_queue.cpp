/*
 * Holds typed keys in a bounded queue for one thread, while other threads hand keys in through a
 * separate locked list.
 */
#include "platform/key_queue.h"

#include "platform/platform.h"

namespace zemo {

void KeyQueue::add(std::string key)
{
    if (keys_.size() < keyQueueLimit)
        keys_.push_back(std::move(key));
}

std::string KeyQueue::take()
{
    if (keys_.empty())
        return {};
    std::string k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void KeyQueue::takeHandedIn()
{
    // Cleared before the list is taken, so a key handed in between sets it again and is not
    // stranded.
    if (!arrived_.exchange(false, std::memory_order_acquire))
        return;
    std::vector<std::string> handed;
    {
        const std::lock_guard<std::mutex> held(lock_);
        handed.swap(handed_);
    }
    for (std::string& k : handed)
        add(std::move(k));
}

void KeyQueue::handIn(std::string key)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (closed_ || handed_.size() >= keyQueueLimit)
        return;
    handed_.push_back(std::move(key));
    arrived_.store(true, std::memory_order_release);
    // Called under the lock, so close() returns only after a running callback has ended.
    if (handedIn_)
        handedIn_();
}

void KeyQueue::close()
{
    const std::lock_guard<std::mutex> held(lock_);
    closed_ = true;
}

}  // namespace zemo
