#include "app/window_run.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/run.h"
#include "emulator/machine.h"
#include "emulator/real_ports.h"
#include "emulator/trace.h"
#include "platform/pc_clock.h"
#include "platform/system_environment.h"
#include "platform/terminal/terminal.h"
#include "platform/window/window.h"

namespace zemo {

namespace {

// Tests: the folder in which the window records each frame it shows.
constexpr const char* frameRecordVariable = "ZEMOTRA_WINDOW_FRAMES";

}  // namespace

int runInWindow(const Options& options, std::ostream* traceOut)
{
    RealClock clock;
    TextScreen screen;
    std::unique_ptr<Trace> trace;
    std::unique_ptr<PortIo> port;
    Machine* machine = nullptr;
    if (options.ports) {
        std::string error;
        port = openRealPorts(error);
        if (!port) {
            std::cerr << error << '\n';
            return 2;
        }
    } else {
        if (traceOut)
            trace = std::make_unique<Trace>(*traceOut, clock);
        auto emulated = std::make_unique<Machine>(options.machine, clock, trace.get());
        machine = emulated.get();
        port = std::move(emulated);
    }

    WindowOptions windowOptions;
    windowOptions.sound = !options.machine.noAudio;
    if (const char* folder = std::getenv(frameRecordVariable))
        windowOptions.frameRecord = folder;
    std::string error;
    const auto window = Window::open(screen, clock, windowOptions, error);
    if (!window) {
        // No display is a failure of the machine the program runs on.
        std::cerr << "zemotra: " << error << '\n';
        return 1;
    }
    // Closes the window on every way out.
    struct Close {
        Window& window;
        RealClock& clock;
        ~Close()
        {
            clock.setBeforeSleep({});
            window.close();
        }
    } close{*window, clock};
    // What changed is shown before every sleep, as on the terminal.
    clock.setBeforeSleep([w = window.get()] { w->present(); });

    if (machine)
        window->onBeep([machine] { machine->beep(); });
    screen.setPaletteAvailable(!options.noPalette);
    window->present();

    PcClock pcClock(clock, window->keys());
    SystemEnvironment env;
    Random random;
    Program program;
    Player player(Platform{*port, screen, window->keys(), pcClock, window->speaker(), env, random, program});
    int restarts = 0;
    return runPlayer(player, [] {}, restarts);
}

}  // namespace zemo
