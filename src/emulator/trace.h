#pragma once

// The trace of what crosses the card: one line per event, time first.

#include <functional>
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
    // Told once, on the writing thread, when a line cannot be written (the
    // disc is full, say); it may throw to end the run.
    void onWriteError(std::function<void()> report) { report_ = std::move(report); }
    // The machine is being taken down: a write error now only leaves the
    // stream bad, for whoever owns it to find.
    void holdErrors() { report_ = nullptr; }

private:
    std::ostream& out_;
    MachineClock& clock_;
    std::int64_t lastFlush_ = 0;
    std::function<void()> report_;
};

}  // namespace zemo
