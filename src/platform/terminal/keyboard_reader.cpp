/*
 * The thread sleeps in poll on the terminal and on a stop pipe, and hands what it reads to take()
 * through inbox_. The lock guards inbox_ and arrived_, while came_ lets take() return without
 * locking when nothing is there. The clock and the wake pipe are held by reference and must
 * outlive the reader.
 */
#include "platform/terminal/keyboard_reader.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/quiet_thread.h"

namespace zemo::terminal {

KeyboardReader::KeyboardReader(int fd, MachineClock& clock, const WakePipe& wake)
    : fd_(fd), clock_(clock), wake_(wake)
{
    // Without the stop pipe no thread is started, as nothing could end its poll.
    if (!stop_.open())
        return;
    // A read from the background must stop the program as it always did
    // (blocked, SIGTTIN would turn it into an error).
    try {
        thread_ = quietThread([this] { run(); }, {SIGTTIN, SIGTTOU});
    } catch (const std::system_error&) {
    }
}

KeyboardReader::~KeyboardReader()
{
    if (thread_.joinable()) {
        // Must come before the join: run() sleeps with no timeout.
        stop_.wake();
        thread_.join();
    }
}

bool KeyboardReader::take(std::string& bytes, std::int64_t& arrivedMicros)
{
    // Cleared before the bytes are taken, so an arrival in between sets it again and is not
    // missed. The next take may then return true with no bytes.
    if (!came_.exchange(false, std::memory_order_acquire))
        return false;
    const std::lock_guard<std::mutex> held(lock_);
    bytes.swap(inbox_);
    inbox_.clear();
    arrivedMicros = arrived_;
    return true;
}

void KeyboardReader::run()
{
    std::array<char, 256> buf{};
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            return;
        // Input is read before a hang-up counts, so the last bytes sent are still delivered.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n > 0) {
                {
                    const std::lock_guard<std::mutex> held(lock_);
                    // The min keeps the unsigned subtraction from wrapping. With room for 10
                    // bytes, a read of 256 keeps its first 10.
                    const std::size_t room = readerHolds - std::min(inbox_.size(), readerHolds);
                    inbox_.append(buf.data(), std::min(static_cast<std::size_t>(n), room));
                    arrived_ = clock_.nowMicros();
                }
                // Set once the bytes are in and before the wake, so the woken thread finds them.
                came_.store(true, std::memory_order_release);
                clock_.keyArrived();  // a wait on the drive's answer may end for it
                wake_.wake();
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n == 0 && !(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
                continue;  // another reader was first
            // Hung up: reads give nothing or fail.
        } else if (!(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        break;
    }
    // Reached on a hang-up or a failed poll or read, not on a requested stop.
    gone_.store(true, std::memory_order_release);
    wake_.wake();
}

}  // namespace zemo::terminal
