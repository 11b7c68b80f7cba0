/*
 * Writes time-stamped lines to a stream and assembles the link's bytes into one line per command.
 * LinkTrace keeps the current command's line open while parameters and answers are appended, and
 * hands it to Trace::lineAt() with the time of its command byte. Events arriving during the
 * exchange queue behind that line; the next sync, the next command or finish() writes out what is
 * left.
 */
#include "emulator/trace.h"

#include <cstdio>
#include <string>

namespace zemo {

namespace {

void appendHex(std::string& line, std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    line += ' ';
    line += digits[value >> 4];
    line += digits[value & 0xF];
}

}  // namespace

void Trace::line(std::string_view text) { lineAt(clock_.nowMicros(), text); }

void Trace::lineAt(std::int64_t micros, std::string_view text)
{
    if (micros < 0)
        micros = 0;
    // 12,345,678 us becomes 12,345 ms and is stamped "12.345".
    const long long millis = micros / 1000;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%03lld ", millis / 1000, millis % 1000);
    out_ << stamp << text << '\n';
    // Flushed a few times a second, not per line: an hour of play writes millions of lines.
    const std::int64_t now = clock_.nowMicros();
    if (now - lastFlush_ >= 250'000) {
        out_.flush();
        lastFlush_ = now;
    }
    // A stream that has failed stays failed, so this test would hold again on the next line. The
    // callback is therefore moved out and cleared before the call, which keeps it to one report
    // even if it throws or writes a line itself.
    if (!out_ && report_) {
        const auto report = std::move(report_);
        report_ = nullptr;
        report();
    }
}

// ------------------------------------------------------------------ the link

void LinkTrace::flushPending()
{
    if (!pending_.empty()) {
        trace_.lineAt(pendingAt_, pending_);
        pending_.clear();
    }
    // Each held event keeps the moment it came, though it is written later.
    for (const auto& [at, text] : held_)
        trace_.lineAt(at, text);
    held_.clear();
}

void LinkTrace::finish() { flushPending(); }

void LinkTrace::event(const std::string& text)
{
    // Written now, the event would force the open line out before its last bytes had come.
    if (!pending_.empty() && exchanging_(pendingDrive_)) {
        held_.emplace_back(trace_.clock().nowMicros(), text);
        return;
    }
    flushPending();
    trace_.line(text);
}

void LinkTrace::unansweredSync(int drive)
{
    flushPending();
    trace_.line("d" + std::to_string(drive) + " sync unanswered");
}

void LinkTrace::link(const LinkEvents& events, int drive, std::int64_t now)
{
    if (events.count == 0)
        return;
    for (int i = 0; i < events.count; ++i) {
        const LinkEvent& e = events.items[static_cast<std::size_t>(i)];
        switch (e.kind) {
        case LinkEvent::Kind::sync:
            flushPending();
            trace_.lineAt(now, "d" + std::to_string(drive) + " sync");
            break;
        case LinkEvent::Kind::commandByte:
            flushPending();
            pending_ = "d" + std::to_string(drive) + " cmd";
            appendHex(pending_, e.value);
            pendingAt_ = now;
            pendingArrow_ = false;
            pendingDrive_ = drive;
            break;
        case LinkEvent::Kind::parameter:
            if (!pending_.empty())
                appendHex(pending_, e.value);
            break;
        case LinkEvent::Kind::byteTaken:
            if (!pending_.empty()) {
                // The arrow goes in once, before the first answer byte: 50 answered by 01 and 02
                // reads "cmd 50 -> 01 02".
                if (!pendingArrow_)
                    pending_ += " ->";
                pendingArrow_ = true;
                appendHex(pending_, e.value);
            }
            break;
        case LinkEvent::Kind::ignored:
        case LinkEvent::Kind::none: break;
        }
    }
    // The command that held events back has taken its last byte.
    if (!held_.empty() && !exchanging_(pendingDrive_))
        flushPending();
}

}  // namespace zemo
