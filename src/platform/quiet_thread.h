#pragma once

// A thread of the program's own that takes none of the signals sent to the
// program: they stay with the main thread, where their handlers expect them.
// A fault is the thread's own, and so is any signal named to it (the
// terminal's reader keeps SIGTTIN and SIGTTOU, which must stop the program
// as a read from the background always did).

#include <pthread.h>
#include <signal.h>

#include <initializer_list>
#include <thread>
#include <utility>

namespace zemo {

// Started as std::thread starts it, and throws as it does (std::system_error)
// when no thread can be had; the caller's own signal mask is as it was.
template <typename Body>
std::thread quietThread(Body&& body, std::initializer_list<int> alsoItsOwn = {})
{
    sigset_t sent;
    sigset_t before;
    sigfillset(&sent);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&sent, sig);
    for (const int sig : alsoItsOwn)
        sigdelset(&sent, sig);
    pthread_sigmask(SIG_BLOCK, &sent, &before);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    return std::thread(std::forward<Body>(body));
}

}  // namespace zemo
