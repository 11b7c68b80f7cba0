#pragma once

// The card, drive and keyboard of the player fuzz target: every answer the
// player gets comes from one stream of input bytes (see targets.h).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/function_keys.h"
#include "platform/headless/virtual_clock.h"
#include "platform/platform.h"

namespace zemo::fuzz {

// The input, taken a byte at a time; when it runs out the run stops.
class InputBytes {
public:
    InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t take()
    {
        if (at_ >= size_)
            throw ScriptEnded{};
        return data_[at_++];
    }
    std::size_t taken() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Plan bytes: what the drive acknowledges of one command.
inline constexpr int planAllAcknowledged = 0x00;
inline constexpr int planSyncBothBits = 0xE8;   // E8-EF
inline constexpr int planSyncUnanswered = 0xF0;  // F0-F7
inline constexpr int planFallsSilent = 0xF8;    // F8-FF: (plan & 7) + 1 strobes answered
// Key bytes.
inline constexpr int keyFollows = 0xC0;  // C0-FF; below: a gap of that many more polls

// The key of a key byte, as the PC delivers it.
std::string keyOfCode(std::uint8_t code);
// The code of a key the player received, or -1 when no code stands for it.
int codeOfKey(const std::string& key);

// The card at one base (mirrored eight ports higher) with the selected
// drive's side of the handshake answered from the input.
class FuzzCard final : public PortIo {
public:
    // Port accesses in one run, a bound on a run that takes no more input.
    static constexpr long accessCap = 600'000;
    // Virtual time a status read costs: at rest, and while a strobe waits in vain.
    static constexpr std::int64_t restMicros = 1000;
    static constexpr std::int64_t unansweredMicros = 100'000;

    FuzzCard(InputBytes& input, MachineClock& clock, int base, bool fourDrives)
        : input_(input), clock_(clock), base_(base), fourDrives_(fourDrives)
    {
    }

    std::uint8_t inByte(std::uint16_t port) override;
    void outByte(std::uint16_t port, std::uint8_t value) override;
    long accesses() const { return accesses_; }
    bool capReached() const { return capReached_; }

private:
    // The register at a port: 0-3, or -1 for a port of no card.
    int registerOf(std::uint16_t port) const;
    void count();
    void writeControl(std::uint8_t value);

    InputBytes& input_;
    MachineClock& clock_;
    int base_;
    bool fourDrives_;
    long accesses_ = 0;
    bool capReached_ = false;
    std::uint8_t dataOut_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t mode_ = 0x9B;  // an 8255 comes up with every port an input
    std::uint8_t response_ = 0xFF;
    int plan_ = planAllAcknowledged;
    int strobe_ = 0;  // strobes of the command so far, the sync being 0
    bool acknowledging_ = false;
    bool bothBits_ = false;
};

// The player's clock on virtual time: each reading is one PC tick later, so
// the clock loops take few turns; a sleep waits for a key as the PC's does.
class FuzzClock final : public SystemClock {
public:
    static constexpr double tickSeconds = 65536.0 / 1193182.0;

    FuzzClock(VirtualClock& clock, KeyInput& keys) : clock_(clock), keys_(keys) {}
    float seconds() override;
    void sleep(int n) override;
    std::int64_t monotonicMicros() override { return clock_.nowMicros(); }

private:
    VirtualClock& clock_;
    KeyInput& keys_;
};

// Keys from the input, the F-keys translated as the PC keyboard does.
class FuzzKeys final : public KeyInput {
public:
    static constexpr long pollCap = 2'000'000;

    FuzzKeys(InputBytes& input, VirtualClock& clock) : input_(input), clock_(clock) {}

    std::string poll() override;
    bool waitForKey(std::int64_t deadlineMicros) override;
    void assignFunctionKey(int n, const std::string& text) override { functionKeys_.assign(n, text); }
    void hideKeyLine() override {}
    bool capReached() const { return capReached_; }

private:
    // Takes the key of a key byte into ready_.
    void takeKey();

    InputBytes& input_;
    VirtualClock& clock_;
    FunctionKeys functionKeys_;
    std::deque<std::string> ready_;  // keys a wait has seen, or the rest of an F-key text
    long gap_ = 0;         // polls still without a key
    long polls_ = 0;
    bool capReached_ = false;
};

}  // namespace zemo::fuzz
