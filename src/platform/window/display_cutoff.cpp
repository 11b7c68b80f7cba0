#include "platform/window/display_cutoff.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace zemo::window {

namespace {

constexpr char endingByte = 'e';
constexpr char stopByte = 's';

using Clock = std::chrono::steady_clock;

// Reads what came on the pipe; true when it holds the stop.
bool stopIn(int fd)
{
    char bytes[64];
    bool stop = false;
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return stop;
        for (ssize_t i = 0; i < n; ++i)
            stop = stop || bytes[i] == stopByte;
    }
}

// Waits up to `millis` (below 0: for ever) for the pipe; true when it is readable.
bool readable(int fd, int millis)
{
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, millis);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

DisplayCutoff::DisplayCutoff(int displayFd, int graceMillis) : graceMillis_(graceMillis)
{
    fd_ = fcntl(displayFd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int error = errno;
        closeAll();
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    // Signals sent to the program stay with the main thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        closeAll();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DisplayCutoff::~DisplayCutoff()
{
    const char b = stopByte;
    [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &b, 1);
    thread_.join();
    closeAll();
}

void DisplayCutoff::ending()
{
    const int saved = errno;
    const char b = endingByte;
    [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &b, 1);
    errno = saved;
}

void DisplayCutoff::run()
{
    // Asleep until the program is to end.
    while (!readable(pipe_[0], -1)) {
    }
    if (stopIn(pipe_[0]))
        return;
    // The display's moment.
    const auto due = Clock::now() + std::chrono::milliseconds(graceMillis_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left <= 0)
            break;
        if (readable(pipe_[0], static_cast<int>(left)) && stopIn(pipe_[0]))
            return;
    }
    // A write on the connection shut down fails; it must not end the program unannounced.
    signal(SIGPIPE, SIG_IGN);
    ::shutdown(fd_, SHUT_RDWR);
    cut_.store(true, std::memory_order_release);
    while (!(readable(pipe_[0], -1) && stopIn(pipe_[0]))) {
    }
}

void DisplayCutoff::closeAll()
{
    for (int* fd : {&fd_, &pipe_[0], &pipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

}  // namespace zemo::window
