#include "platform/window/display_watch.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

#include "platform/quiet_thread.h"

namespace zemo::window {

DisplayWatch::DisplayWatch(int displayFd, MachineClock& clock, const WakePipe& wake)
    : fd_(displayFd), clock_(clock), wake_(wake)
{
    if (!stop_.open())
        throw std::system_error(errno, std::generic_category(), "pipe");
    thread_ = quietThread([this] { run(); });
}

DisplayWatch::~DisplayWatch()
{
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    armed_.notify_one();
    stop_.wake();
    thread_.join();
}

void DisplayWatch::rearm()
{
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (watching_)
            return;
        watching_ = true;
    }
    armed_.notify_one();
}

void DisplayWatch::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> held(lock_);
            armed_.wait(held, [this] { return watching_ || stopping_; });
            if (stopping_)
                return;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            {
                const std::lock_guard<std::mutex> held(lock_);
                watching_ = false;  // until the main thread has read it
            }
            arrived_.store(true, std::memory_order_release);
            // Something came while the main thread was elsewhere: a wait for
            // a key wakes, and so does a wait on the drive's answer.
            wake_.wake();
            clock_.keyArrived();
            // A connection that hung up sends nothing more.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return;
        }
    }
}

}  // namespace zemo::window
