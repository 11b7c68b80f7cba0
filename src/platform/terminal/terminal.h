#pragma once

// The PC's screen, keyboard, clock and speaker realised on a terminal.

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/text_screen.h"
#include "platform/title_bar.h"

namespace zemo {

// Real time: monotonic for the hardware, local time of day for the player.
class RealClock final : public MachineClock {
public:
    RealClock();
    ~RealClock() override;
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;
    std::int64_t nowMicros() override;
    double timeOfDaySeconds() override;
    void sleepUntil(std::int64_t micros) override;
    // Sleeps on a descriptor that keyArrived() signals.
    bool sleepUntilKey(std::int64_t micros, std::uint64_t mark) override;
    // Every bus access over real time comes here, for the count alone.
    void spend(std::int64_t) override { ++accesses_; }
    std::uint64_t activity() override { return accesses_; }
    // Runs before every sleep (the terminal shows a pending screen change with it).
    void setBeforeSleep(std::function<void()> hook) { beforeSleep_ = std::move(hook); }

private:
    void wakeSleeper() override;
    void runBeforeSleep();

    std::int64_t start_ = 0;
    std::function<void()> beforeSleep_;
    bool inHook_ = false;
    int wakeFd_ = -1;  // readable once a key has arrived since the last sleep
    std::uint64_t accesses_ = 0;
};

// The terminal: shows the visible page of the screen model (only changed
// cells are sent) on the terminal's alternate screen where it has one,
// reads keys, rings the bell, and leaves the terminal as it found it, the
// shell's screen back, on every way out (exit, Ctrl-C, SIGTERM, SIGHUP, a
// crash signal).
// As a title bar it sets the terminal's title where the terminal has one,
// and gives the terminal its own back on every way out where it can.
class Terminal : public TitleBar {
public:
    // Null, with the reason in error, when standard input or output is no terminal.
    static std::unique_ptr<Terminal> open(TextScreen& screen, MachineClock& clock, std::string& error);
    virtual ~Terminal() = default;

    virtual KeyInput& keys() = 0;
    virtual Speaker& speaker() = 0;
    // Whether the terminal can show the EGA palette (set colours or direct colour).
    virtual bool hasPalette() const = 0;
    // Sends what changed on the screen model now.
    virtual void present() = 0;
    // Shows the last screen, then restores modes, cursor and colours. Idempotent.
    virtual void restore() = 0;
    // Told of every beep (the trace records them).
    virtual void onBeep(std::function<void()> report) = 0;
    // A key joins the keyboard queue as the player receives it (no F-key
    // text applied) and ends any wait for a key. Callable from any thread;
    // once the terminal is restored it does nothing.
    virtual void pushKey(const std::string& key) = 0;
    // The page as the player leaves it at its end is to be read after the
    // terminal is given back: where the player drew on the alternate screen,
    // its text is written below the shell's screen once that is back.
    virtual void keepPage() = 0;
    // Lines for standard error once the terminal is given back, on every way
    // out, a signal's too (what the machine has to tell the user).
    virtual void setFarewell(const std::string& text) = 0;
};

}  // namespace zemo
