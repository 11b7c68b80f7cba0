#pragma once

// The PC's screen, keyboard and speaker as a shown player has them: on the
// terminal or in a desktop window. Either shows the visible page of the
// screen model, reads keys into the keyboard's queue, sounds the beep, and
// gives back on every way out what it took; as a title bar it names what
// plays beside the page.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/title_bar.h"

namespace zemo {

// A poll of the keys shows what changed on the page no more often than
// this; a wait, and a sleep on the real clock, show it at once.
inline constexpr std::int64_t pollFrameMicros = 20000;

class Console : public TitleBar {
public:
    ~Console() override = default;

    virtual KeyInput& keys() = 0;
    virtual Speaker& speaker() = 0;
    // Whether the EGA palette can be shown.
    virtual bool hasPalette() const = 0;
    // Told of every beep (the trace records them).
    virtual void onBeep(std::function<void()> report) = 0;
    // A key joins the keyboard queue as the player receives it (no F-key
    // text applied) and ends any wait for a key. Callable from any thread
    // (the media keys of the session bus come on one of their own); once
    // given back it does nothing.
    virtual void pushKey(const std::string& key) = 0;
    // Lines for standard error once the console is given back, on every way
    // out (what the machine has to tell the user).
    virtual void setFarewell(const std::string& text) = 0;
    // The page as the player leaves it at its own end is to be read once
    // the console is given back (where it can be: the terminal).
    virtual void keepPage() {}
    // Shows the last page, gives back what was taken (the terminal's modes,
    // cursor and colours; the window), then says the farewell. Idempotent.
    virtual void giveBack() = 0;
};

}  // namespace zemo
