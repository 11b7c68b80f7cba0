/*
 * Each wake is a byte in a non-blocking pipe, so one sent before sleep() begins still ends it.
 * Both ends are atomics holding -1 while closed. After a wake, sleep() calls drain() so that old
 * bytes do not end the next wait.
 */
#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace zemo {

bool WakePipe::open()
{
    close();
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    read_.store(fds[0]);
    write_.store(fds[1]);
    return true;
}

void WakePipe::close()
{
    // Taken first, so that a signal handler that comes meanwhile finds none.
    for (std::atomic<int>* end : {&write_, &read_})
        if (const int fd = end->exchange(-1); fd >= 0)
            ::close(fd);
}

void WakePipe::wake() const
{
    // The handler may have interrupted code about to read errno.
    const int saved = errno;
    if (const int fd = write_.load(); fd >= 0) {
        const char b = 'w';
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
    }
    errno = saved;
}

void WakePipe::sleep(std::int64_t waitMicros) const
{
    const int fd = read_.load();
    pollfd fds[1] = {{fd, POLLIN, 0}};
    // 1500000 becomes 1 s and 500000000 ns; a negative wait passes no timeout.
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(waitMicros / 1000000);
    ts.tv_nsec = static_cast<long>(waitMicros % 1000000) * 1000;
    if (::ppoll(fds, 1, waitMicros < 0 ? nullptr : &ts, nullptr) > 0 && (fds[0].revents & POLLIN))
        drain();
}

void WakePipe::drain() const
{
    const int fd = read_.load();
    std::array<char, 64> bytes{};
    while (fd >= 0 && ::read(fd, bytes.data(), bytes.size()) > 0) {
    }
}

}  // namespace zemo
