#pragma once

// The trace of what crosses the card: one line per event, time first.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/bus_drive.h"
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

// The lines of the link: "d0 sync", "d0 cmd 50 -> 01 ...", "d1 sync
// unanswered", and the events beside it. A command's line carries the time
// of its command byte and is written once the next sync comes; an event that
// comes while the command still takes bytes waits for it, so that no byte is
// cut off.
class LinkTrace {
public:
    // `exchanging(n)`: drive n may still take or give bytes of its command.
    LinkTrace(Trace& trace, std::function<bool(int drive)> exchanging)
        : trace_(trace), exchanging_(std::move(exchanging))
    {
    }

    // What crossed drive n's link at `now`.
    void link(const LinkEvents& events, int drive, std::int64_t now);
    // A sync that no drive acknowledged (drive n selected).
    void unansweredSync(int drive);
    // An event beside the link (a beep, a script line), at the clock's moment.
    void event(const std::string& text);
    // The command's line and what waited for it, written now (the machine goes).
    void finish();

private:
    void flushPending();

    Trace& trace_;
    std::function<bool(int)> exchanging_;
    // The line of the command being taken, written once the next sync comes.
    std::string pending_;
    std::int64_t pendingAt_ = 0;
    bool pendingArrow_ = false;
    int pendingDrive_ = 0;
    // Events that came while that command still took bytes: written after its line.
    std::vector<std::pair<std::int64_t, std::string>> held_;
};

}  // namespace zemo
