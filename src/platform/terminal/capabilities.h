#pragma once

// What the terminal can do, as terminfo and the environment tell: its
// colours, its sequences, its characters, its title, its alternate screen.

#include <string>

#include "platform/terminal/presenter.h"
#include "platform/terminal/title.h"

namespace zemo::terminal {

struct Capabilities {
    ColourMode mode = ColourMode::basic;
    int colours = 8;
    Sequences seq;
    Characters chars;
    std::string hideCursor = "\x1b[?25l";
    std::string showCursor = "\x1b[?25h";
    std::string bell = "\a";
    TitleSequences title;
    // The terminal's alternate screen (terminfo smcup, rmcup), where it has
    // one: the player draws there, and the shell's screen comes back at the end.
    std::string enterAlternate;
    std::string leaveAlternate;
    bool alternate() const { return !enterAlternate.empty() && !leaveAlternate.empty(); }
};

// The terminal on `fd` (standard output), and the user's locale.
Capabilities readCapabilities(int fd);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes characters as
// UTF-8. The program's own locale is left alone.
bool localeIsUtf8();

}  // namespace zemo::terminal
