#include "platform/headless/scripted_keys.h"

#include <algorithm>
#include <array>


namespace zemo {

namespace {

struct NamedKey {
    std::string_view name;
    int ascii;     // the character of an ordinary key, or 0
    int scanCode;  // the scan code of an extended key
};

// The keys the script names; the extended ones arrive as character 0 + scan code.
static constexpr std::array<NamedKey, 27> namedKeys{{
    {"Esc", 27, 0},
    {"Enter", 13, 0},
    {"Space", 32, 0},
    {"Backspace", 8, 0},
    {"Tab", 9, 0},
    {"F1", 0, scan::f1},
    {"F2", 0, scan::f1 + 1},
    {"F3", 0, scan::f1 + 2},
    {"F4", 0, scan::f1 + 3},
    {"F5", 0, scan::f1 + 4},
    {"F6", 0, scan::f1 + 5},
    {"F7", 0, scan::f1 + 6},
    {"F8", 0, scan::f1 + 7},
    {"F9", 0, scan::f1 + 8},
    {"F10", 0, scan::f1 + 9},
    {"F11", 0, scan::f11},
    {"F12", 0, scan::f12},
    {"Up", 0, scan::up},
    {"Down", 0, scan::down},
    {"Left", 0, scan::left},
    {"Right", 0, scan::right},
    {"Home", 0, scan::home},
    {"End", 0, scan::end},
    {"PgUp", 0, scan::pgUp},
    {"PgDn", 0, scan::pgDn},
    {"Ins", 0, scan::ins},
    {"Del", 0, scan::del},
}};
static_assert(namedKeys.size() == 27);

}  // namespace

std::optional<std::string> keyOfName(std::string_view name)
{
    if (name.size() == 1)
        return std::string{name};
    const auto it
        = std::find_if(namedKeys.begin(), namedKeys.end(), [&](const NamedKey& k) { return k.name == name; });
    if (it == namedKeys.end())
        return std::nullopt;
    return it->ascii != 0 ? std::string(1, static_cast<char>(it->ascii)) : extendedKey(it->scanCode);
}

std::string ScriptedKeys::poll()
{
    // An F-key text of several characters arrives one character at a time, as typed.
    if (!pending_.empty()) {
        std::string key(1, pending_.front());
        pending_.erase(0, 1);
        return key;
    }
    if (queue_.empty())
        return {};
    std::string key = functionKeys_.translate(queue_.front());
    queue_.pop_front();
    if (key.size() > 1 && key.front() != '\0') {
        pending_ = key.substr(1);
        key.resize(1);
    }
    return key;
}

bool ScriptedKeys::waitForKey(std::int64_t deadlineMicros)
{
    for (;;) {
        if (waiting() > 0)
            return true;
        if (deadlineMicros >= 0 && clock_.nowMicros() >= deadlineMicros)
            return false;
        const std::int64_t next = clock_.nextEvent();
        // Nothing is due and nothing can come: the script has nothing more to give.
        if (deadlineMicros < 0 && next == VirtualClock::never)
            throw ScriptEnded{};
        clock_.sleepUntil(deadlineMicros < 0 ? next : std::min(deadlineMicros, next));
        // Inside a script event the next one cannot start: nothing more can come now.
        if (waiting() == 0 && clock_.nextEvent() <= clock_.nowMicros()) {
            if (deadlineMicros < 0)
                throw ScriptEnded{};
            clock_.sleepUntil(deadlineMicros);
            return false;
        }
    }
}

}  // namespace zemo
