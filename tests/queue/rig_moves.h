#pragma once

// What the tests of the play modes read back from a whole-player run: the
// drive's play and seek commands in the trace (movesOf), and screen characters.

#include <string>
#include <vector>

#include "app/rig.h"
#include "support/trace.h"

namespace zemo::test {

// n screen characters from row r, column c, as code page 437 bytes.
inline std::string cells(const Rig& rig, int r, int c, int n)
{
    std::string s;
    for (int col = c; col < c + n && col <= 80; ++col)
        s += static_cast<char>(rig.cell(r, col).ch);
    return s;
}

inline int countOf(const std::vector<std::string>& v, const std::string& command)
{
    int n = 0;
    for (const auto& c : v)
        n += c == command;
    return n;
}

}  // namespace zemo::test
