#include "platform/window/ending_signals.h"

#include <signal.h>

#include <array>
#include <atomic>

#include "platform/window/display_cutoff.h"

namespace zemo::window {

namespace {

volatile sig_atomic_t signalled = 0;
// The display's cutoff a signal starts (null: none).
std::atomic<const DisplayCutoff*> cutoff{nullptr};
static_assert(std::atomic<const DisplayCutoff*>::is_always_lock_free);
WakePipe wake;

constexpr std::array<int, 3> endingSignals{SIGINT, SIGTERM, SIGHUP};
static_assert(endingSignals.size() == 3);
struct sigaction previousActions[endingSignals.size()];
bool signalTaken[endingSignals.size()] = {};

// The end at the next key read or wait; a display that holds the program
// meanwhile is soon cut off.
void onEndingSignal(int)
{
    signalled = 1;
    wake.wake();
    if (const DisplayCutoff* c = cutoff.load())
        c->ending();
}

}  // namespace

void takeEndingSignals()
{
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        sigaction(endingSignals[i], nullptr, &previousActions[i]);
        signalTaken[i] = previousActions[i].sa_handler != SIG_IGN;  // ignored (nohup): so it stays
        if (!signalTaken[i])
            continue;
        struct sigaction sa{};
        sa.sa_handler = onEndingSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(endingSignals[i], &sa, nullptr);
    }
}

void giveEndingSignalsBack()
{
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        if (signalTaken[i])
            sigaction(endingSignals[i], &previousActions[i], nullptr);
}

bool endSignalled() { return signalled != 0; }
void forgetEndingSignal() { signalled = 0; }

void tellCutoff(const DisplayCutoff* c) { cutoff.store(c); }

WakePipe& wakePipe() { return wake; }

}  // namespace zemo::window
