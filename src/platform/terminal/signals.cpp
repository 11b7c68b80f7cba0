#include "platform/terminal/signals.h"

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace zemo::terminal {

namespace {

// Bytes kept ready for a signal handler: two buffers, the one not in use
// rewritten, then switched to.
template <std::size_t Size>
struct KeptBytes {
    struct Buffer {
        std::array<char, Size> data{};
        std::size_t size = 0;
    };
    Buffer buffers[2];
    std::atomic<int> current{0};

    void keep(const std::string& text)
    {
        const int next = 1 - current.load();
        Buffer& b = buffers[next];
        b.size = std::min(text.size(), b.data.size());
        std::memcpy(b.data.data(), text.data(), b.size);
        current.store(next);
    }
    // Async-signal-safe.
    void write(int fd) const
    {
        const Buffer& b = buffers[current.load()];
        writeAll(fd, std::string_view(b.data.data(), b.size));
    }
};
static_assert(std::atomic<int>::is_always_lock_free);

// The bytes that leave the terminal tidy, rewritten after each frame.
KeptBytes<512> wayOut;
// What goes to standard error once the terminal is given back (the machine's notices).
KeptBytes<1024> farewell;

termios savedModes{};
termios rawModes{};
volatile sig_atomic_t terminalOpen = 0;
// The process that took the terminal.
pid_t terminalOwner = -1;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t redrawAll = 0;
volatile sig_atomic_t continued = 0;
WakePipe wake;

bool ours() { return terminalOpen && getpid() == terminalOwner; }

// Every signal whose default action ends the program; and those that stop,
// continue or resize it.
struct EndingSignal {
    int number;
    // A fault: a handler found there already (a sanitizer's) also ends the
    // program, so the terminal is restored before it. Any other signal with a
    // handler of its own does not end the program and is left to it.
    bool fault;
};
constexpr std::array<EndingSignal, 22> endingSignals{{
    {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false},
    {SIGSEGV, true}, {SIGBUS, true}, {SIGFPE, true}, {SIGILL, true}, {SIGABRT, true}, {SIGTRAP, true},
    {SIGSYS, true},
    {SIGALRM, false}, {SIGUSR1, false}, {SIGUSR2, false}, {SIGPIPE, false}, {SIGXCPU, false},
    {SIGXFSZ, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGSTKFLT, false}, {SIGPWR, false},
    {SIGIO, false},
}};
static_assert(endingSignals.size() == 22);
constexpr std::array<int, 3> otherSignals{SIGWINCH, SIGTSTP, SIGCONT};
static_assert(otherSignals.size() == 3);
struct sigaction previousActions[endingSignals.size() + otherSignals.size()];

void onEndingSignal(int sig, siginfo_t* info, void*)
{
    // A file grown to the size limit: the write fails, and the program reports it.
    if (fileSizeLimitReached(sig, info))
        return;
    const int saved = errno;
    giveBackNow();
    sayFarewellNow();
    terminalOpen = 0;
    // Back to what was there before (the default, or a sanitizer's report).
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        if (endingSignals[i].number == sig)
            sigaction(sig, &previousActions[i], nullptr);
    errno = saved;
    // A fault returns to the faulting instruction, which faults again into that
    // action with its own details; a signal that was sent is sent again.
    if (info == nullptr || info->si_code <= 0 || !(sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL))
        raise(sig);
}

// Back to the player's modes, and the whole screen again.
void takeTerminalBack()
{
    if (terminalOpen)
        tcsetattr(inFd, TCSADRAIN, &rawModes);
    redrawAll = 1;
    wake.wake();
}

// Ctrl-Z: the terminal given back, and the program stopped until continued.
// The kernel stops no process of an orphaned group (one started directly by
// a terminal multiplexer, whose parent is in another session): then nothing
// continues it, and it takes the terminal back at once and plays on.
void onStop(int)
{
    const int saved = errno;
    giveBackNow();
    continued = 0;
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    // Stopped, the continue has taken the terminal back before the raise returns.
    if (!continued)
        takeTerminalBack();
    errno = saved;
}

void onContinue(int)
{
    const int saved = errno;
    continued = 1;
    takeTerminalBack();
    errno = saved;
}

void onResize(int)
{
    resized = 1;
    wake.wake();
}

}  // namespace

bool taken() { return terminalOpen != 0; }

bool takeModes(std::string& error)
{
    if (tcgetattr(inFd, &savedModes) != 0) {
        error = std::string{"cannot read the terminal's modes: "} + std::strerror(errno);
        return false;
    }
    // Keys one by one, unechoed, without waiting (reads return at once); Ctrl-C still interrupts.
    rawModes = savedModes;
    rawModes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    rawModes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    rawModes.c_cc[VMIN] = 0;
    rawModes.c_cc[VTIME] = 0;
    if (tcsetattr(inFd, TCSADRAIN, &rawModes) != 0) {
        error = std::string{"cannot set the terminal's modes: "} + std::strerror(errno);
        return false;
    }
    return true;
}

void takeSignals()
{
    resized = 0;
    redrawAll = 0;
    terminalOwner = getpid();
    terminalOpen = 1;
    std::size_t i = 0;
    for (const EndingSignal& ending : endingSignals) {
        const int sig = ending.number;
        struct sigaction& previous = previousActions[i++];
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;  // started to ignore it (nohup, a background job): so it stays
        const bool handled = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
        if (handled && !ending.fault && sig != SIGXFSZ)
            continue;  // someone else's, which does not end the program
        struct sigaction sa{};
        sa.sa_sigaction = onEndingSignal;
        sigemptyset(&sa.sa_mask);
        // The size limit's signal comes back on the next write past it: the handler stays.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | (sig == SIGXFSZ ? 0 : SA_RESETHAND);
        sigaction(sig, &sa, nullptr);
    }
    for (const int sig : otherSignals) {
        struct sigaction& previous = previousActions[i++];
        sigaction(sig, nullptr, &previous);
        if (sig == SIGTSTP && previous.sa_handler == SIG_IGN)
            continue;  // no job control here: Ctrl-Z does nothing, as before
        struct sigaction sa{};
        sa.sa_handler = sig == SIGWINCH ? onResize : sig == SIGTSTP ? onStop : onContinue;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

void keepWayOut(const std::string& bytes) { wayOut.keep(bytes); }
void keepFarewell(const std::string& text) { farewell.keep(text); }

void giveBackNow()
{
    if (!ours())
        return;
    wayOut.write(outFd);
    tcsetattr(inFd, TCSADRAIN, &savedModes);
}

void sayFarewellNow()
{
    if (ours())
        farewell.write(STDERR_FILENO);
}

void release()
{
    terminalOpen = 0;
    std::size_t i = 0;
    for (const EndingSignal& ending : endingSignals)
        sigaction(ending.number, &previousActions[i++], nullptr);
    for (const int sig : otherSignals)
        sigaction(sig, &previousActions[i++], nullptr);
}

bool takeResized()
{
    const bool was = resized != 0;
    resized = 0;
    return was;
}

bool takeRedraw()
{
    const bool was = redrawAll != 0;
    redrawAll = 0;
    return was;
}

WakePipe& wakePipe() { return wake; }

}  // namespace zemo::terminal
