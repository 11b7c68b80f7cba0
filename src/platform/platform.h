#pragma once

// The PC services the player calls, and nothing else. Each is an interface
// with a terminal realisation and a headless one, chosen by src/app.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace zemo {

// ---------------------------------------------------------------- ports

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual std::uint8_t inByte(std::uint16_t port) = 0;
    virtual void outByte(std::uint16_t port, std::uint8_t value) = 0;
};

// ---------------------------------------------------------------- time

// The one clock behind the player's SystemClock and the emulated hardware.
// Terminal mode: real time. Headless mode: virtual time that moves only when
// the program waits, running the script's events as their moments come.
class MachineClock {
public:
    virtual ~MachineClock() = default;
    // Monotonic microseconds since the process started.
    virtual std::int64_t nowMicros() = 0;
    // Seconds since local midnight (virtual: the start time plus nowMicros).
    virtual double timeOfDaySeconds() = 0;
    // Blocks until the clock reads at least `micros` (virtual: advances to it).
    virtual void sleepUntil(std::int64_t micros) = 0;
    // The cost of one bus access: virtual time advances, real time is untouched.
    virtual void spend(std::int64_t micros) = 0;
    // A count that moves with every bus access (and, virtual, with every
    // moment that passes): equal readings mean the machine did nothing between.
    virtual std::uint64_t activity() { return static_cast<std::uint64_t>(nowMicros()); }

    // --- keys, which may end a wait on the drive early
    // Every key source (the terminal's reader, the script, a window) calls
    // this as a key arrives, from any thread.
    void keyArrived()
    {
        keysArrived_.fetch_add(1, std::memory_order_acq_rel);
        wakeSleeper();
    }
    // The keys arrived so far: a mark to wait against.
    std::uint64_t keysArrived() const { return keysArrived_.load(std::memory_order_acquire); }
    // As sleepUntil, but a key that arrives after the count `mark` ends the
    // wait: true when one did (the clock then reads the moment it came).
    // A clock that cannot be woken sleeps its whole time.
    virtual bool sleepUntilKey(std::int64_t micros, std::uint64_t mark)
    {
        if (keysArrived() != mark)
            return true;
        sleepUntil(micros);
        return false;
    }

    // The same two for the emulated bus, which asks on every port access: over
    // a headless clock's own counters they cost an add and a compare, with no
    // call; any other clock answers through the calls above.
    std::int64_t busNow() { return counting_ ? now_ : nowMicros(); }
    void busSpend(std::int64_t micros)
    {
        if (!busStep(micros))
            spend(micros);  // a moment comes due, or time is real
    }
    // The add alone: false, and nothing spent, when spend() must do it.
    bool busStep(std::int64_t micros) { return counting_ && countedStep(micros); }
    // busStep for a clock known to be counting().
    bool countedStep(std::int64_t micros)
    {
        if (now_ + micros >= nextEvent_)
            return false;
        now_ += micros;
        return true;
    }
    // True when the time is virtual: reading it costs nothing.
    bool counting() const { return counting_; }
    // The virtual time itself; only while counting().
    std::int64_t countedNow() const { return now_; }

protected:
    // A sleep in sleepUntilKey is to end now (called on the key's thread).
    virtual void wakeSleeper() {}

    // Set by a headless clock, which keeps its time in these.
    bool counting_ = false;
    std::int64_t now_ = 0;
    std::int64_t nextEvent_ = 0;

private:
    std::atomic<std::uint64_t> keysArrived_{0};
};

// Seconds since midnight in PC ticks, and a sleep that a key ends early.
class SystemClock {
public:
    virtual ~SystemClock() = default;
    // Seconds since midnight, advancing in ticks of 65536/1193182 s.
    virtual float seconds() = 0;
    // The same reading, taken at once: the start of a clock loop (a wait, the
    // calibration), which the PC took in the tick it was in. seconds() may
    // rest until the next tick when it would read the same one again.
    virtual float secondsAtOnce() { return seconds(); }
    // The first reading r of seconds() with floor(|r - start|) >= span: the
    // end of a wait on the clock alone. The same as reading seconds() until
    // then, which a clock may do with one rest in place of one a tick.
    virtual float secondsPast(double start, double span)
    {
        for (;;) {
            const float r = seconds();
            if (std::floor(std::fabs(static_cast<double>(r) - start)) >= span)
                return r;
        }
    }
    // Returns after n seconds, or at once when a key is waiting; the key stays queued.
    virtual void sleep(int n) = 0;
    // Monotonic microseconds, for the handshake waits bounded by elapsed time.
    virtual std::int64_t monotonicMicros() = 0;
};

// ---------------------------------------------------------------- keys

// PC scan codes of the extended keys (the key arrives as character 0 + code).
namespace scan {
inline constexpr int f1 = 59;  // F1..F10 are 59..68
inline constexpr int f11 = 133;
inline constexpr int f12 = 134;
inline constexpr int home = 71;
inline constexpr int up = 72;
inline constexpr int pgUp = 73;
inline constexpr int left = 75;
inline constexpr int right = 77;
inline constexpr int end = 79;
inline constexpr int down = 80;
inline constexpr int pgDn = 81;
inline constexpr int ins = 82;
inline constexpr int del = 83;
}  // namespace scan

// The extended key of a scan code: character 0 then the code.
inline std::string extendedKey(int scanCode)
{
    return std::string{'\0', static_cast<char>(scanCode)};
}

// Keys typed ahead that the keyboard holds until they are read; what comes
// beyond is dropped (a PC's own buffer holds 15).
inline constexpr std::size_t keyQueueLimit = 256;

class KeyInput {
public:
    virtual ~KeyInput() = default;
    // The next key waiting, or "" at once.
    virtual std::string poll() = 0;
    // Blocks until a key is waiting (true) or the machine clock reaches
    // deadlineMicros (false); deadlineMicros < 0 waits for ever. The key stays queued.
    virtual bool waitForKey(std::int64_t deadlineMicros) = 0;
    // Function key n (1-10 F1-F10, 30 F11, 31 F12) produces text from now on.
    virtual void assignFunctionKey(int n, const std::string& text) = 0;
    // No legend of the function-key texts on the last row.
    virtual void hideKeyLine() = 0;
};

// ---------------------------------------------------------------- the rest

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void beep() = 0;
};

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value, or "" when it is not set.
    virtual std::string get(const std::string& name) = 0;
};

// Never seeded: every run draws the same sequence.
class Random {
public:
    // A value in [0, 1).
    float next() { return unitOf(engine_()); }
    // The generator's value 1..2147483646 as a fraction. The top few values
    // would round up to 1.0 in single precision; they stay just below it.
    static float unitOf(std::uint_fast32_t x)
    {
        const auto f = static_cast<float>((static_cast<double>(x) - 1.0) / 2147483646.0);
        return f < 1.0F ? f : std::nextafter(1.0F, 0.0F);
    }
    void reset() { engine_ = std::minstd_rand{}; }

private:
    std::minstd_rand engine_;
};

// The two ways out of the player; only the run loop in src/app catches them.
struct ProgramEnd {};
struct ProgramRestart {};
// Headless: the script has run out, so the run stops (exit 0).
struct ScriptEnded {};
// Something the machine writes (the trace, a WAV file, a dump) could not be
// written: the run stops, the terminal is given back, and the one sentence is
// printed before exit status 1. Raised on the player's thread only.
struct OutputFailed {
    std::string sentence;
};

class Program {
public:
    [[noreturn]] void end() { throw ProgramEnd{}; }
    [[noreturn]] void restart() { throw ProgramRestart{}; }
};

}  // namespace zemo
