#pragma once

// The PC's screen, keyboard and speaker realised in a desktop window (SDL2):
// the visible page in a VGA 8x16 font through the sixteen palette registers,
// blinking as the VGA blinks; the desktop's keys as PC keys; the beep as a
// short tone. Closing the window, SIGINT, SIGTERM and SIGHUP end the program
// as "Q" does: the next key read or wait ends it (Program.end). Once it is to
// end, a display that holds it longer than a moment is cut off.

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

class Window {
public:
    // Null, with one sentence in error, when no display answers, no window
    // can be made on it, or no font can be read.
    static std::unique_ptr<Window> open(TextScreen& screen, MachineClock& clock, const WindowOptions& options,
                                        std::string& error);
    virtual ~Window() = default;

    virtual KeyInput& keys() = 0;
    virtual Speaker& speaker() = 0;
    // Draws what changed on the visible page now, and the blink when its phase turns.
    virtual void present() = 0;
    // Before every sleep of the clock: present(), and the end at once when a
    // signal has asked for it (a wait on the drive reads no keys).
    virtual void beforeSleep() = 0;
    // The title bar's text (UTF-8).
    virtual void setTitle(const std::string& title) = 0;
    // Gives the player a key as if typed; from any thread (the media keys
    // of the session bus come on one of their own).
    virtual void pushKey(const std::string& key) = 0;
    // Told of every beep (the trace records them).
    virtual void onBeep(std::function<void()> report) = 0;
    // Closes the window and gives back the signals it took. Idempotent.
    virtual void close() = 0;
};

}  // namespace zemo
