#pragma once

// The commands a run's trace holds, for comparing runs whose timing differs
// (a headless run with one on a terminal or in a window).

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace zemo::testing {

// The command bytes of the trace from `from` on, but for the reads of the
// position, the status and the busy bit, whose number follows the time.
inline std::vector<std::string> commandsOf(const std::string& trace, std::size_t from = 0)
{
    std::vector<std::string> codes;
    std::istringstream in(trace.substr(std::min(from, trace.size())));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(" cmd ");
        if (at == std::string::npos || line.size() < at + 7)
            continue;
        const std::string code = line.substr(at + 5, 2);
        if (code != "50" && code != "60" && code != "70")
            codes.push_back(code);
    }
    return codes;
}

}  // namespace zemo::testing
