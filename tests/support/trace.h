#pragma once

// A run's trace read back: its lines (the time, the event, a command's bytes
// and the bytes the host took), and what the tests ask of it: the commands
// sent, the moves of the drive, the time of an event, the last Q record.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace zemo::testing {

// One line of the trace: "12.345 d0 cmd 50 -> 01 01 ...", "12.346 beep".
struct TraceLine {
    double time = -1;
    std::string event;    // all after the time: "d0 cmd 50 -> 01 01 ...", "beep", "drive 0 eject"
    std::string command;  // on a command's line, all after "cmd ": "50 -> 01 01 ...", "E8 05 06"
    std::string sent;     // the command byte and its parameters: "50", "E8 05 06"
    std::string answer;   // the bytes the host took, "" for none

    bool isCommand() const { return !sent.empty(); }
    // The command byte, "" on a line of another event.
    std::string code() const { return sent.substr(0, 2); }
    // A read of the position, the status or the busy bit, whose number follows the time.
    bool isRead() const { return sent == "50" || sent == "60" || sent == "70"; }
};

inline TraceLine traceLineOf(const std::string& text)
{
    TraceLine l;
    const std::size_t space = text.find(' ');
    l.time = std::strtod(text.c_str(), nullptr);
    l.event = space == std::string::npos ? "" : text.substr(space + 1);
    const std::size_t at = text.find(" cmd ");
    if (at == std::string::npos)
        return l;
    l.command = text.substr(at + 5);
    const std::size_t arrow = l.command.find(" ->");
    l.sent = l.command.substr(0, arrow);
    if (arrow != std::string::npos && l.command.size() > arrow + 4)
        l.answer = l.command.substr(arrow + 4);
    return l;
}

// The lines of the trace from character offset `from` on.
inline std::vector<TraceLine> traceLines(const std::string& trace, std::size_t from = 0)
{
    std::vector<TraceLine> lines;
    std::istringstream in(trace.substr(std::min(from, trace.size())));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(traceLineOf(line));
    return lines;
}

// The commands' lines from `from` on that `keep` keeps.
inline std::vector<TraceLine> commandLines(const std::string& trace, std::size_t from,
                                           const std::function<bool(const TraceLine&)>& keep)
{
    std::vector<TraceLine> found;
    for (TraceLine& l : traceLines(trace, from))
        if (l.isCommand() && keep(l))
            found.push_back(std::move(l));
    return found;
}

// The command bytes of the trace from `from` on, but for the reads of the
// position, the status and the busy bit, whose number follows the time.
inline std::vector<std::string> commandsOf(const std::string& trace, std::size_t from = 0)
{
    std::vector<std::string> codes;
    for (const TraceLine& l : commandLines(trace, from, [](const TraceLine& c) { return !c.isRead(); }))
        codes.push_back(l.code());
    return codes;
}

// The commands that move the drive, as the trace has them ("E8 05 06",
// "E0 17 52 00 18 02 00", "10 12 01 00"): every E command and the seek.
inline std::vector<std::string> movesOf(const std::string& trace, std::size_t from = 0)
{
    std::vector<std::string> moves;
    for (const TraceLine& l : commandLines(trace, from, [](const TraceLine& c) {
             return c.code()[0] == 'E' || c.command.rfind("10 ", 0) == 0;
         }))
        moves.push_back(l.command);
    return moves;
}

// The bytes of "01 0A FF": {1, 10, 255}.
inline std::vector<int> bytesOf(const std::string& hex)
{
    std::vector<int> bytes;
    std::istringstream in(hex);
    std::string b;
    while (in >> b)
        bytes.push_back(static_cast<int>(std::strtol(b.c_str(), nullptr, 16)));
    return bytes;
}

// The time of the line that holds character offset `at`.
inline double timeAt(const std::string& trace, std::size_t at)
{
    const std::size_t line = trace.rfind('\n', at);
    return std::strtod(trace.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
}

// The time of the first line at or after `from` that holds `text`, or -1.
inline double timeOf(const std::string& trace, const std::string& text, std::size_t from = 0)
{
    const std::size_t at = trace.find(text, from);
    return at == std::string::npos ? -1 : timeAt(trace, at);
}

// The times of the lines that hold `text`.
inline std::vector<double> timesOf(const std::string& trace, const std::string& text)
{
    std::vector<double> times;
    for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
        times.push_back(timeAt(trace, at));
    return times;
}

// How many times `text` stands in the trace.
inline int countOf(const std::string& trace, const std::string& text)
{
    int n = 0;
    for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
        ++n;
    return n;
}

}  // namespace zemo::testing
