#include "platform/window/display_cutoff.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/quiet_thread.h"

namespace zemo::window {

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `millis` (below 0: for ever) for either pipe; the one that woke it (0 or 1), or -1.
int woken(const WakePipe& first, const WakePipe& second, int millis)
{
    pollfd p[2] = {{first.fd(), POLLIN, 0}, {second.fd(), POLLIN, 0}};
    if (::poll(p, 2, millis) <= 0)
        return -1;
    return (p[1].revents & POLLIN) != 0 ? 1 : (p[0].revents & POLLIN) != 0 ? 0 : -1;
}

}  // namespace

DisplayCutoff::DisplayCutoff(int displayFd, int graceMillis) : graceMillis_(graceMillis)
{
    if (!ending_.open() || !stop_.open())
        throw std::system_error(errno, std::generic_category(), "pipe");
    fd_ = fcntl(displayFd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
    try {
        thread_ = quietThread([this] { run(); });
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

DisplayCutoff::~DisplayCutoff()
{
    stop_.wake();
    thread_.join();
    ::close(fd_);
}

void DisplayCutoff::run()
{
    // Asleep until the program is to end, or this is stopped first.
    int which = -1;
    while ((which = woken(ending_, stop_, -1)) < 0) {
    }
    if (which == 1)
        return;
    // The display's moment.
    const auto due = Clock::now() + std::chrono::milliseconds(graceMillis_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left <= 0)
            break;
        if (woken(ending_, stop_, static_cast<int>(left)) == 1)
            return;
        ending_.drain();
    }
    // A write on the connection shut down fails; it must not end the program unannounced.
    signal(SIGPIPE, SIG_IGN);
    ::shutdown(fd_, SHUT_RDWR);
    cut_.store(true, std::memory_order_release);
    while (woken(ending_, stop_, -1) != 1)
        ending_.drain();
}

}  // namespace zemo::window
