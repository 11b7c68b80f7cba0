#pragma once

// The terminal as its signal handlers see it: its modes as found and the
// player's, the bytes that leave it tidy and the lines said after, kept ready
// for a handler; the handlers of every signal that ends, stops, continues or
// resizes the program. A signal that ends the program gives the terminal
// back and says the farewell before the program goes; Ctrl-Z gives it back
// until the continue. All of it belongs to the process that took the
// terminal: a child forked since (a disc reader) leaves the terminal alone.

#include <unistd.h>

#include <string>

#include "platform/wake_pipe.h"

namespace zemo::terminal {

inline constexpr int inFd = STDIN_FILENO;
inline constexpr int outFd = STDOUT_FILENO;

// Whether this process has the terminal.
bool taken();
// Keeps the terminal's modes and sets the player's: keys one by one,
// unechoed, without waiting; Ctrl-C still interrupts. False, with one
// sentence in error, when they cannot be read or set.
bool takeModes(std::string& error);
// From now on this process has the terminal, and the handlers are installed.
void takeSignals();

// The bytes that give the terminal back as things stand (after each frame).
void keepWayOut(const std::string& bytes);
// The lines for standard error once the terminal is given back.
void keepFarewell(const std::string& text);

// What a handler does, done now: the kept bytes and the terminal's modes,
// then the farewell. Async-signal-safe.
void giveBackNow();
void sayFarewellNow();
// The terminal is no longer this process's, and the handlers are the ones found.
void release();

// Set by a resize and by a continue (the whole screen again): each taken once.
bool takeResized();
bool takeRedraw();
// What the handlers wake: the wait for a key.
WakePipe& wakePipe();

}  // namespace zemo::terminal
