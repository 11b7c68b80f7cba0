#pragma once

// The PC's screen, keyboard and speaker realised in a desktop window (SDL2):
// the visible page in a VGA 8x16 font through the sixteen palette registers,
// blinking as the VGA blinks; the desktop's keys as PC keys; the beep as a
// short tone. Closing the window, SIGINT, SIGTERM and SIGHUP end the program
// as "Q" does: the next key read or wait ends it (Program.end). Once it is to
// end, a display that holds it longer than a moment is cut off.

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "platform/window/display_probe.h"

namespace zemo {

struct WindowOptions {
    bool sound = true;  // the beep heard (--no-audio: silent)
    // Tests: a folder in which each frame shown is recorded (see frame_record.h), "" for none.
    std::string frameRecord;
    // The displays found answering (answeringDisplays); none: open() asks.
    std::vector<window::DisplayFound> displays;
};

// The window's title until the program gives it another.
inline constexpr const char* windowTitle = "ZEMOTRA";

// Shown on a real clock, the window draws what changed before every sleep
// and ends the program there when a signal asked for it or the window is
// gone (a wait on the drive reads no keys). Given back, it closes, gives
// back the signals it took, then says the farewell on standard error.
class Window : public Console {
public:
    // Null, with one sentence in error, when no display answers, no window
    // can be made on it, or no font can be read.
    static std::unique_ptr<Window> open(TextScreen& screen, MachineClock& clock, const WindowOptions& options,
                                        std::string& error);

    // Draws what changed on the visible page now, and the blink when its phase turns.
    virtual void present() = 0;
};

}  // namespace zemo
