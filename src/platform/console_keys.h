#pragma once

// The keyboard and the speaker a console hands the player (the terminal's,
// the window's): each passes its calls to the console that owns it, and the
// keyboard keeps the texts given to the F-keys.

#include <cstdint>
#include <string>

#include "platform/function_keys.h"
#include "platform/platform.h"

namespace zemo {

// `Shown` reads keys with poll() and waitForKey(), as KeyInput does.
template <typename Shown>
class ConsoleKeys final : public KeyInput {
public:
    explicit ConsoleKeys(Shown& shown) : shown_(shown) {}
    std::string poll() override { return shown_.poll(); }
    bool waitForKey(std::int64_t deadlineMicros) override { return shown_.waitForKey(deadlineMicros); }
    void assignFunctionKey(int n, const std::string& text) override { functionKeys_.assign(n, text); }
    // No legend is ever drawn over the page, so there is nothing to hide.
    void hideKeyLine() override {}
    // A key typed as the player receives it: an assigned F-key's text in its place.
    std::string translate(const std::string& key) const { return functionKeys_.translate(key); }

private:
    Shown& shown_;
    FunctionKeys functionKeys_;
};

// `Shown` sounds the beep with beep().
template <typename Shown>
class ConsoleSpeaker final : public Speaker {
public:
    explicit ConsoleSpeaker(Shown& shown) : shown_(shown) {}
    void beep() override { shown_.beep(); }

private:
    Shown& shown_;
};

}  // namespace zemo
