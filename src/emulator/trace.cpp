#include "emulator/trace.h"

#include <cstdio>
#include <string>

namespace zemo {

void Trace::line(std::string_view text) { lineAt(clock_.nowMicros(), text); }

void Trace::lineAt(std::int64_t micros, std::string_view text)
{
    if (micros < 0)
        micros = 0;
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
    if (!out_ && report_) {
        const auto report = std::move(report_);
        report_ = nullptr;
        report();
    }
}

}  // namespace zemo
