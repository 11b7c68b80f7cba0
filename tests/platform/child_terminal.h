#pragma once

// The terminal a child on a pseudo-terminal (testing::Pty) opens, as the
// player opens its own: a screen and the real clock, and the terminal on them.
// A child whose terminal cannot be opened ends with status 3.

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/terminal/terminal.h"

namespace zemo::test {

struct ChildTerminal {
    TextScreen screen;
    RealClock clock;
    std::unique_ptr<Terminal> t;

    ChildTerminal()
    {
        std::string error;
        t = Terminal::open(screen, clock, error);
        if (!t)
            _exit(3);
    }
};

}  // namespace zemo::test
