#pragma once

// The signals sent to the program held back for a moment: while a file is
// brought up to date in more than one write, a signal that ends the program
// is taken only once the file counts what it holds. A fault, and the file
// size limit the kernel signals on a write, are never held.

#include <pthread.h>
#include <signal.h>

namespace zemo {

class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigfillset(&held);
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ})
            sigdelset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace zemo
