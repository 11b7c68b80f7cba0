/*
 * Xlib's callbacks set atomic flags and write to wakePipe(), leaving the program to ask
 * displayLost() later. A refused request sets one flag, a lost connection both. If the connection
 * fails while closeWhileDisplayAnswers() runs, the exit handler jumps back into it.
 */
#include "platform/window/display_loss.h"

#include <setjmp.h>

#include <atomic>

#include "platform/window/ending_signals.h"

namespace zemo::window {

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> connectionGone{false};

int onXError(Display*, XErrorEvent*)
{
    lost = true;
    wakePipe().wake();
    return 0;
}

int onXConnectionLost(Display*)
{
    connectionGone = true;
    lost = true;
    wakePipe().wake();
    return 0;
}

// Where a wait of SDL's on a lost connection is left for.
sigjmp_buf* displayWaitEscape = nullptr;

void onXConnectionExit(Display*, void*)
{
    // With no escape set this returns, and Xlib's failed call returns to its caller.
    if (sigjmp_buf* to = displayWaitEscape) {
        displayWaitEscape = nullptr;
        siglongjmp(*to, 1);
    }
}

}  // namespace

void takeXHandlers()
{
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXConnectionLost);
}

void giveXHandlersBack()
{
    XSetErrorHandler(nullptr);
    XSetIOErrorHandler(nullptr);
}

void watchConnection(Display* display) { XSetIOErrorExitHandler(display, onXConnectionExit, nullptr); }

bool displayLost() { return lost; }

void markDisplayLost() { lost = true; }

bool connectionLost() { return connectionGone; }

void forgetDisplayLoss()
{
    lost = false;
    connectionGone = false;
}

bool closeWhileDisplayAnswers(SDL_Window* window)
{
    sigjmp_buf escape;
    // Reached a second time, with 1, when onXConnectionExit() jumps here.
    if (sigsetjmp(escape, 0) != 0)
        return false;
    displayWaitEscape = &escape;
    SDL_DestroyWindow(window);
    SDL_Quit();
    // The buffer dies with this frame, so no later loss may jump to it.
    displayWaitEscape = nullptr;
    return true;
}

}  // namespace zemo::window
