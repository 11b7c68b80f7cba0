#pragma once

// Small stand-ins for the platform, for tests of single operations that need
// no drive. Whole-player tests use the Rig (app/rig.h) instead.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "state/player.h"

namespace zemo::test {

// Ports: records every access; reads answer from onIn (0xFF, an empty bus, by default).
struct FakePort : PortIo {
    std::function<std::uint8_t(std::uint16_t)> onIn;
    std::function<void(std::uint16_t, std::uint8_t)> onOut;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::vector<std::uint16_t> reads;
    std::uint8_t inByte(std::uint16_t port) override
    {
        reads.push_back(port);
        return onIn ? onIn(port) : 0xFF;
    }
    void outByte(std::uint16_t port, std::uint8_t value) override
    {
        writes.emplace_back(port, value);
        if (onOut)
            onOut(port, value);
    }
};

// Keys typed ahead; waiting for a key that never comes ends the test run.
struct FakeKeys : KeyInput {
    std::deque<std::string> queue;
    std::map<int, std::string> assigned;
    bool keyLineHidden = false;
    std::string poll() override
    {
        if (queue.empty())
            return "";
        std::string k = queue.front();
        queue.pop_front();
        return k;
    }
    bool waitForKey(std::int64_t deadlineMicros) override
    {
        if (!queue.empty())
            return true;
        if (deadlineMicros < 0)
            throw ScriptEnded{};
        return false;
    }
    void assignFunctionKey(int n, const std::string& text) override { assigned[n] = text; }
    void hideKeyLine() override { keyLineHidden = true; }
};

// Time that moves by itself: each reading advances by one PC tick, each sleep by its length.
struct FakeClock : SystemClock {
    double now = 43200.0;  // 12:00:00
    std::int64_t micros = 0;
    std::vector<int> sleeps;
    float seconds() override
    {
        now += 65536.0 / 1193182.0;
        micros += 54925;
        if (now >= 86400.0)
            now -= 86400.0;
        return static_cast<float>(now);
    }
    void sleep(int n) override
    {
        sleeps.push_back(n);
        now += n;
        micros += static_cast<std::int64_t>(n) * 1000000;
    }
    std::int64_t monotonicMicros() override { return micros += 1; }
};

struct FakeSpeaker : Speaker {
    int beeps = 0;
    void beep() override { ++beeps; }
};

struct FakeEnvironment : Environment {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name) override
    {
        auto it = values.find(name);
        return it == values.end() ? std::string{} : it->second;
    }
};

// The texts and glyphs that start-up builds and the screen draws with; every
// other field of a test's state starts at zero, as the test sets it.
inline void giveStartTexts(PlayerState& s)
{
    s.minuteBarRow = 5;
    s.markerGlyph = cp(4);
    s.barGlyph = cp(254);
    s.dotGlyph = cp(249);
    s.promptBlank = std::string(30, ' ');
    s.leftArrows2 = cp(17, 2);
    s.leftArrows3 = cp(17, 3);
    s.rightArrows2 = cp(16, 2);
    s.rightArrows3 = cp(16, 3);
}

// A player over the fakes above (the keys and the clock may be fakes of
// their own, made from these).
template <class Keys = FakeKeys, class Clock = FakeClock>
struct FakePlayer {
    FakePort port;
    TextScreen screen;
    Keys keys;
    Clock clock;
    FakeSpeaker speaker;
    FakeEnvironment env;
    Random random;
    Program program;
    Player p{Platform{port, screen, keys, clock, speaker, env, random, program}};

    FakePlayer() { giveStartTexts(p.s); }

    // Row 1..25 of the active page as code page 437 bytes.
    std::string row(int r) const { return screen.rowText(screen.activePage(), r); }
    // The characters of a row from column c, n of them.
    std::string text(int r, int c, int n) const { return row(r).substr(static_cast<std::size_t>(c - 1), static_cast<std::size_t>(n)); }
    const Cell& at(int r, int c) const { return screen.cell(screen.activePage(), r, c); }
};

using TestPlayer = FakePlayer<>;

}  // namespace zemo::test
