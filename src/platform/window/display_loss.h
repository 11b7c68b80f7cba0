#pragma once

// A display that goes away, or refuses a request for the window (another
// client destroyed it): Xlib's own handlers would print several lines and
// exit at once with nothing written out; these tell the program instead,
// which ends at its next key read or wait. After a lost connection every
// call on the display returns at once, but a wait of SDL's for an event
// would go on reading a connection that gives nothing, at full speed: the
// window is closed where such a wait can be left.

#include <SDL.h>
#include <X11/Xlib.h>

namespace zemo::window {

// Set before SDL opens the display, which keeps them as the handlers it
// hands errors on to.
void takeXHandlers();
void giveXHandlersBack();
// On the display SDL opened: a lost connection leaves a wait for an event.
void watchConnection(Display* display);

// The window is gone: the connection lost, a request refused, or the
// window destroyed by another client (markDisplayLost).
bool displayLost();
void markDisplayLost();
// The connection itself is lost (or cut): nothing more is said to it.
bool connectionLost();
void forgetDisplayLoss();

// Destroys the window and closes SDL's display; false when the connection
// was lost (or cut) on the way: SDL's display is then given up as it is,
// its lock perhaps still held.
bool closeWhileDisplayAnswers(SDL_Window* window);

}  // namespace zemo::window
