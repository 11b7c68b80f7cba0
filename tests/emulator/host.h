#pragma once

// A bare machine clock and the host side of the byte handshake, for driving
// the emulated card register by register.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "emulator/trace.h"
#include "platform/bcd.h"

namespace zemo::test {

// Virtual microseconds; events fire as time passes them, inside the clock's calls.
class StepClock final : public MachineClock {
public:
    std::int64_t now = 0;
    int sleeps = 0;
    std::multimap<std::int64_t, std::function<void()>> events;

    std::int64_t nowMicros() override { return now; }
    double timeOfDaySeconds() override { return 43200.0 + static_cast<double>(now) / 1e6; }
    void sleepUntil(std::int64_t micros) override
    {
        ++sleeps;
        advanceTo(micros);
    }
    void spend(std::int64_t micros) override { advanceTo(now + micros); }
    void at(double seconds, std::function<void()> fn)
    {
        // The time is absolute. An event set for a moment already past runs at the next call that
        // advances the clock, even by nothing.
        events.emplace(static_cast<std::int64_t>(seconds * 1e6), std::move(fn));
    }
    void advanceTo(std::int64_t micros)
    {
        // Time never runs backwards. The jump is made before the events run, so an event due at 1
        // s sees 5 s if the clock moved there in one step.
        if (micros > now)
            now = micros;
        while (!events.empty() && events.begin()->first <= now) {
            auto fn = std::move(events.begin()->second);
            // Removed before it is called, so the event may itself add events or advance the
            // clock.
            events.erase(events.begin());
            fn();
        }
    }
    void passSeconds(double s) { advanceTo(now + static_cast<std::int64_t>(s * 1e6)); }
};

// The handshakes as the player runs them, each wait bounded by 4 s of clock.
class Host {
public:
    Host(Machine& machine, StepClock& clock, int base = 0x300) : m_(machine), clock_(clock), base_(base) {}

    int drive = 0;
    std::int64_t waitLimit = 4'000'000;

    std::uint8_t control(int request) const
    {
        // The request takes the low two bits and the drive, 0 to 7, the three bits from 8 up, with
        // 0x20 inverted: drive 0 with request 3 gives A3, drive 5 gives 8B.
        return static_cast<std::uint8_t>((((drive * 8) ^ 0x20) | 0x80 | request) & 0xFF);
    }
    std::uint8_t status() { return m_.inByte(static_cast<std::uint16_t>(base_ + 1)); }
    void out(int offset, std::uint8_t v) { m_.outByte(static_cast<std::uint16_t>(base_ + offset), v); }
    std::uint8_t in(int offset) { return m_.inByte(static_cast<std::uint16_t>(base_ + offset)); }

    bool waitFor(bool acknowledge)
    {
        const std::int64_t start = clock_.now;
        while (clock_.now - start <= waitLimit) {
            const int bits = status() & 3;
            // A value of 3 satisfies neither wait.
            if (acknowledge ? bits == 2 : bits < 2)
                return true;
        }
        return false;
    }
    bool send(std::uint8_t b)
    {
        out(0, b);
        out(2, control(1));
        // Only the acknowledge decides the result; a drive that takes the byte and then falls
        // silent still counts as having taken it.
        const bool ok = waitFor(true);
        out(2, control(0));
        waitFor(false);
        return ok;
    }
    std::optional<std::uint8_t> receive()
    {
        out(2, control(3));
        const bool ok = waitFor(true);
        const std::uint8_t v = in(0);
        out(2, control(2));
        waitFor(false);
        if (!ok)
            return std::nullopt;
        return v;
    }
    bool sync()
    {
        out(2, control(0));
        return send(0xFF);
    }
    // One command with its response; a byte that does not come ends the list.
    std::vector<std::uint8_t> command(std::vector<std::uint8_t> bytes, int responseLength = 0, bool closingSync = true)
    {
        std::vector<std::uint8_t> answer;
        lastSync = sync();
        for (std::uint8_t b : bytes)
            send(b);
        if (responseLength > 0) {
            out(3, 0x92);
            for (int i = 0; i < responseLength; ++i) {
                auto v = receive();
                if (!v)
                    break;
                answer.push_back(*v);
            }
            out(3, 0x82);
        }
        // The sync comes first in the condition, so it is sent even when the opening one failed.
        if (closingSync)
            lastSync = sync() && lastSync;
        return answer;
    }
    bool lastSync = false;

    // With no answer, at() throws, so a silent drive cannot pass for status 0.
    std::uint8_t discStatus() { return command({0x60}, 1).at(0); }
    bool busy() { return (command({0x70}, 1).at(0) & 1) != 0; }
    std::vector<std::uint8_t> subQ() { return command({0x50}, 10); }

private:
    Machine& m_;
    StepClock& clock_;
    int base_;
};

// The emulated machine on virtual time as the tests drive it: the card and
// its drives as `options` have them, its trace in `out`, and the host's side
// of the handshake.
struct MachineRig {
    explicit MachineRig(const MachineOptions& options = {})
        : machine(std::make_unique<Machine>(options, clock, &trace)), host(std::make_unique<Host>(*machine, clock))
    {
    }
    // One drive, holding `disc`.
    static MachineOptions holding(const std::string& disc)
    {
        MachineOptions o;
        o.discs = {disc};
        return o;
    }
    StepClock clock;
    std::ostringstream out;
    Trace trace{out, clock};
    std::unique_ptr<Machine> machine;
    std::unique_ptr<Host> host;
};

// Frame f as a command carries it: minute, second and frame, in BCD.
inline std::vector<std::uint8_t> msfBytes(std::int32_t f)
{
    return {static_cast<std::uint8_t>(toBcd(f / 4500)), static_cast<std::uint8_t>(toBcd(f / 75 % 60)),
            static_cast<std::uint8_t>(toBcd(f % 75))};
}

// The play command from frame `from` to `to` on channel setting `channel`
// (0 stereo, 1 left, 2 right).
inline std::vector<std::uint8_t> playMsf(std::int32_t from, std::int32_t to, int channel = 0)
{
    std::vector<std::uint8_t> c{static_cast<std::uint8_t>(0xE0 | channel)};
    for (const std::int32_t f : {from, to})
        for (const std::uint8_t b : msfBytes(f))
            c.push_back(b);
    return c;
}

// Absolute frame of the Q record's bytes 8-10.
inline int qAbsolute(const std::vector<std::uint8_t>& q)
{
    return fromBcd(q.at(7)) * 4500 + fromBcd(q.at(8)) * 75 + fromBcd(q.at(9));
}

}  // namespace zemo::test
