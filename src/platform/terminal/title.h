#pragma once

// How a terminal is given a title, and how it gets its own back.

#include <string>

namespace zemo::terminal {

// What a terminal says of its title or status line.
struct TitleFacts {
    std::string term;          // $TERM
    bool statusLine = false;   // terminfo hs
    std::string toStatus;      // terminfo tsl (with its column 0)
    std::string fromStatus;    // terminfo fsl
    std::string hideStatus;    // terminfo dsl
};

struct TitleSequences {
    std::string begin;    // before the text
    std::string end;      // after it
    std::string save;     // keeps the terminal's own title (before the first), or ""
    std::string restore;  // gives it back on the way out, or ""
    bool usable() const { return !begin.empty(); }
};

// The xterm family's OSC 2, its own title kept on the title stack
// (XTWINOPS 22 and 23); else the status line where terminfo has one;
// else none.
TitleSequences titleSequences(const TitleFacts& facts);

// The bytes that make text the title: printable UTF-8 only, so that a name
// cannot end the sequence early or send one of its own.
std::string titleBytes(const TitleSequences& seq, const std::string& text);

// A title for a terminal that takes ASCII alone: every character beyond it a "?".
std::string asciiTitle(const std::string& text);

}  // namespace zemo::terminal
