#pragma once

// What the tests of the play modes read back from a whole-player run: the
// drive's play and seek commands in the trace, and screen characters.

#include <sstream>
#include <string>
#include <vector>

#include "app/rig.h"

namespace zemo::test {

// "E8 05 06", "E0 17 52 00 18 02 00", "10 12 01 00", in order.
inline std::vector<std::string> moves(const std::string& trace)
{
    std::vector<std::string> v;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(" cmd ");
        if (at == std::string::npos)
            continue;
        const std::string command = line.substr(at + 5);
        if (command.rfind("E", 0) == 0 || command.rfind("10 ", 0) == 0)
            v.push_back(command);
    }
    return v;
}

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
