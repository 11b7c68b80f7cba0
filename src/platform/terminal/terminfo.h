#pragma once

// The terminal's capabilities from the terminfo database. Kept apart because
// <term.h> defines a macro for every capability name.

#include <string>

namespace zemo::terminal::terminfo {

// Loads the entry of $TERM for the terminal on fd; false when there is none.
bool load(int fd);
// A string capability with its padding taken out, or "" when absent.
std::string text(const char* name);
// A string capability with its parameters filled in, or "" when absent.
std::string withParams(const char* name, int a, int b = 0, int c = 0, int d = 0);
// A numeric capability, or -1.
int number(const char* name);
bool flag(const char* name);

}  // namespace zemo::terminal::terminfo
