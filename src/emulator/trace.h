#pragma once

// The trace of what crosses the card: one line per event, time first.

#include <ostream>
#include <string_view>

#include "platform/platform.h"

namespace zemo {

class Trace {
public:
    Trace(std::ostream& out, MachineClock& clock) : out_(out), clock_(clock) {}

    // Writes "S.mmm text": seconds since the process started, truncated to milliseconds.
    void line(std::string_view text);
    // The same, at an earlier moment (a command's line carries its command byte's time).
    void lineAt(std::int64_t micros, std::string_view text);
    MachineClock& clock() { return clock_; }
    // Sends what is buffered to the file now.
    void flush() { out_.flush(); }

private:
    std::ostream& out_;
    MachineClock& clock_;
    std::int64_t lastFlush_ = 0;
};

}  // namespace zemo
