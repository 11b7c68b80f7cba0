/*
 * Turns a stream of input bytes into simulated devices: a card reached through I/O ports, a clock
 * and a keyboard. The card and keyboard draw from their input as they are used, so the order of
 * port accesses and key polls decides what each byte means. Time is simulated, moving forward when
 * ports are accessed, the time is read or a wait runs out. Exceeding the cap on port accesses or
 * key polls throws ScriptEnded, which ends a program that loops without progress.
 */
#include "fuzz_devices.h"

#include <cmath>

namespace zemo::fuzz {

namespace {

// Control-register request lines (bits 1-0).
constexpr int requestSend = 0x01;
constexpr int requestReceive = 0x03;
constexpr int driveEcho = 0x18;  // status bits 4-3 echo control bits 4-3
constexpr std::uint8_t modeReceive = 0x92;
constexpr std::uint8_t syncByte = 0xFF;

constexpr int firstLowScan = 59;    // F1
constexpr int firstHighScan = 133;  // F11

}  // namespace

// Every byte yields a key. Codes 0x80-0xBF become extended scan codes 59-122 and 0xC0-0xDF become
// 133-164, so 0x85 gives scan code 64.
std::string keyOfCode(std::uint8_t code)
{
    if (code == 0)
        return extendedKey(0);
    if (code < 0x80 || code >= 0xE0)
        return std::string(1, static_cast<char>(code));
    if (code < 0xC0)
        return extendedKey(firstLowScan + (code - 0x80));
    return extendedKey(firstHighScan + (code - 0xC0));
}

// Inverse of keyOfCode; the ranges in both must change together. Returns -1 for a key no code
// produces, such as an empty string or a single character 0x80-0xDF.
int codeOfKey(const std::string& key)
{
    if (key.size() == 1) {
        const auto c = static_cast<unsigned char>(key[0]);
        return (c >= 1 && c < 0x80) || c >= 0xE0 ? c : -1;
    }
    if (key.size() == 2 && key[0] == '\0') {
        const int scanCode = static_cast<unsigned char>(key[1]);
        if (scanCode == 0)
            return 0;
        if (scanCode >= firstLowScan && scanCode < firstLowScan + 0x40)
            return 0x80 + scanCode - firstLowScan;
        if (scanCode >= firstHighScan && scanCode < firstHighScan + 0x20)
            return 0xC0 + scanCode - firstHighScan;
    }
    return -1;
}

// ---------------------------------------------------------------- card

int FuzzCard::registerOf(std::uint16_t port) const
{
    const int offset = port - base_;
    if (offset >= 0 && offset <= 3)
        return offset;
    // Offsets 8-11 mirror 0-3, so base + 9 reaches the status register.
    if (offset >= 8 && offset <= 11)
        return offset - 8;
    return -1;
}

void FuzzCard::count()
{
    clock_.spend(1);
    if (++accesses_ > accessCap) {
        capReached_ = true;
        throw ScriptEnded{};
    }
}

void FuzzCard::writeControl(std::uint8_t value)
{
    const int before = control_ & 3;
    control_ = value;
    const int request = value & 3;
    // Only a change to send or receive counts as a strobe; rewriting the same request consumes no
    // input.
    if (request == before || (request != requestSend && request != requestReceive))
        return;
    // The data register must already hold the sync byte here. A sync draws a new plan, which
    // governs the later strobes until the next sync.
    if (request == requestSend && dataOut_ == syncByte) {
        plan_ = input_.take();
        strobe_ = 0;
    } else {
        ++strobe_;
    }
    const bool sync = strobe_ == 0;
    // With plan_ & 7 equal to 2, the sync and two more strobes are acknowledged, and the third is
    // not.
    if (plan_ >= planFallsSilent)
        acknowledging_ = strobe_ <= (plan_ & 7);
    else if (plan_ >= planSyncBothBits)
        acknowledging_ = !sync;
    else
        acknowledging_ = true;
    bothBits_ = sync && plan_ >= planSyncBothBits && plan_ < planSyncUnanswered;
    // Without an acknowledgement, no byte is drawn and response_ keeps its previous value.
    if (request == requestReceive && acknowledging_)
        response_ = input_.take();
}

std::uint8_t FuzzCard::inByte(std::uint16_t port)
{
    count();
    switch (registerOf(port)) {
    case 0:
        return mode_ == modeReceive ? response_ : dataOut_;
    case 1: {
        const int echo = fourDrives_ ? 0 : control_ & driveEcho;
        const int request = control_ & 3;
        if (request != requestSend && request != requestReceive) {
            clock_.spend(restMicros);
            return static_cast<std::uint8_t>(echo);
        }
        if (acknowledging_)
            return static_cast<std::uint8_t>(echo | 2);
        // Charging extra time lets a caller polling for an answer reach its timeout in fewer
        // accesses.
        clock_.spend(unansweredMicros);
        return static_cast<std::uint8_t>(echo | (bothBits_ ? 3 : 0));
    }
    case 2:
        return control_;
    default:
        return 0xFF;
    }
}

void FuzzCard::outByte(std::uint16_t port, std::uint8_t value)
{
    count();
    switch (registerOf(port)) {
    case 0:
        dataOut_ = value;
        break;
    case 2:
        writeControl(value);
        break;
    case 3:
        mode_ = value;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- clock

float FuzzClock::seconds()
{
    constexpr auto tickMicros = static_cast<std::int64_t>(tickSeconds * 1e6);
    // Each reading moves time on by a tick, so a loop waiting for the time to change can finish.
    clock_.sleepUntil(clock_.nowMicros() + tickMicros);
    const double ticks = std::floor(clock_.timeOfDaySeconds() / tickSeconds);
    return static_cast<float>(ticks * tickSeconds);
}

void FuzzClock::sleep(int n)
{
    // A key ends the sleep early and stays queued for poll. Zero or negative n gives a deadline of
    // now.
    keys_.waitForKey(clock_.nowMicros() + (n > 0 ? std::int64_t{n} * 1'000'000 : 0));
}

// ---------------------------------------------------------------- keys

void FuzzKeys::takeKey()
{
    std::string key = functionKeys_.translate(keyOfCode(input_.take()));
    // A text of several characters arrives one character at a time.
    if (key.size() > 1 && key.front() != '\0') {
        for (const char c : key)
            ready_.emplace_back(1, c);
        return;
    }
    ready_.push_back(std::move(key));
}

std::string FuzzKeys::poll()
{
    if (++polls_ > pollCap) {
        capReached_ = true;
        throw ScriptEnded{};
    }
    if (ready_.empty()) {
        if (gap_ > 0) {
            --gap_;
            return {};
        }
        const std::uint8_t b = input_.take();
        if (b < keyFollows) {
            // A byte of 3 makes this poll and the next three return no key.
            gap_ = b;
            return {};
        }
        takeKey();
    }
    std::string key = std::move(ready_.front());
    ready_.pop_front();
    return key;
}

bool FuzzKeys::waitForKey(std::int64_t deadlineMicros)
{
    if (!ready_.empty())
        return true;
    // A blocking wait discards the remaining empty polls, which only pace poll.
    gap_ = 0;
    for (;;) {
        const std::uint8_t b = input_.take();
        if (b >= keyFollows) {
            takeKey();
            return true;
        }
        // A negative deadline means wait without limit; otherwise one non-key byte means the wait
        // times out.
        if (deadlineMicros >= 0) {
            clock_.sleepUntil(deadlineMicros);
            return false;
        }
        // Waiting for ever: time passes until a key comes.
        clock_.sleepUntil(clock_.nowMicros() + (b + 1) * 100'000);
    }
}

}  // namespace zemo::fuzz
