#include "app/window_run.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/run.h"
#include "desktop/desktop.h"
#include "emulator/machine.h"
#include "emulator/trace.h"
#include "platform/pc_clock.h"
#include "platform/system_environment.h"
#include "platform/terminal/terminal.h"  // the real clock
#include "platform/window/window.h"

namespace zemo {

namespace {

// Tests: the folder in which the window records each frame it shows.
constexpr const char* frameRecordVariable = "ZEMOTRA_WINDOW_FRAMES";

// The window's title bar, as the desktop part knows title bars.
class WindowTitle final : public TitleBar {
public:
    explicit WindowTitle(Window& window) : window_(window) {}
    void setTitle(const std::string& text) override { window_.setTitle(text); }

private:
    Window& window_;
};

}  // namespace

int runInWindow(const Options& options, TraceFile* traceFile, std::unique_ptr<PortIo> realPorts)
{
    RealClock clock;
    TextScreen screen;
    ShownCard card;
    card.open(options, clock, traceFile, std::move(realPorts));
    Machine* const machine = card.machine();

    WindowOptions windowOptions;
    windowOptions.sound = !options.noAudio;
    if (const char* folder = std::getenv(frameRecordVariable))
        windowOptions.frameRecord = folder;
    std::string error;
    const auto window = Window::open(screen, clock, windowOptions, error);
    if (!window)
        return fail(machineFailed, error);  // no display is a failure of the machine the program runs on

    WindowTitle title(*window);
    Desktop desktop(window->keys(), clock,
                    desktopOptions(options, &title, [w = window.get()](const std::string& key) { w->pushKey(key); },
                                   machine));

    // Closes the window on every way out, then says again what the machine
    // and the desktop had to say.
    struct Close {
        Window& window;
        RealClock& clock;
        const ShownCard& card;
        const Desktop& desktop;
        ~Close()
        {
            clock.setBeforeSleep({});
            window.close();
            std::cerr << farewellLines(card, desktop) << std::flush;
        }
    } close{*window, clock, card, desktop};
    // What changed is shown before every sleep, as on the terminal.
    clock.setBeforeSleep([w = window.get()] { w->present(); });

    if (machine)
        window->onBeep([machine] { machine->beep(); });
    screen.setPaletteAvailable(!options.noPalette);
    window->present();

    PcClock pcClock(clock, desktop.keys());
    SystemEnvironment env;
    Random random;
    Program program;
    Player player(Platform{card.port(), screen, desktop.keys(), pcClock, window->speaker(), env, random, program});
    desktop.follow(player.s);
    int restarts = 0;
    return runPlayer(player, [] {}, restarts);
}

}  // namespace zemo
