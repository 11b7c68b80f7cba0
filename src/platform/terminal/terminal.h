#pragma once

// The PC's screen, keyboard and speaker realised on a terminal.

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/text_screen.h"

namespace zemo {

// The terminal: shows the visible page of the screen model (only changed
// cells are sent) on the terminal's alternate screen where it has one,
// reads keys, rings the bell, and leaves the terminal as it found it, the
// shell's screen back, on every way out (exit, Ctrl-C, SIGTERM, SIGHUP, a
// crash signal), saying its farewell there too.
// As a title bar it sets the terminal's title where the terminal has one,
// and gives the terminal its own back on every way out where it can. The
// page kept is written as text below the shell's screen once that is back.
class Terminal : public Console {
public:
    // Null, with the reason in error, when standard input or output is no terminal.
    static std::unique_ptr<Terminal> open(TextScreen& screen, MachineClock& clock, std::string& error);

    // Sends what changed on the screen model now.
    virtual void present() = 0;
};

}  // namespace zemo
