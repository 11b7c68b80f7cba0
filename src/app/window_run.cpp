#include "app/window_run.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/run.h"
#include "desktop/desktop.h"
#include "emulator/machine.h"
#include "emulator/real_ports.h"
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

int runInWindow(const Options& options, TraceFile* traceFile)
{
    RealClock clock;
    TextScreen screen;
    std::unique_ptr<Trace> trace;
    std::unique_ptr<PortIo> port;
    Machine* machine = nullptr;
    if (options.ports) {
        std::string error;
        port = openRealPorts(static_cast<std::uint16_t>(options.machine.cardBase), error);
        if (!port)
            return fail(badUsage, error);
    } else {
        if (traceFile) {
            trace = std::make_unique<Trace>(traceFile->stream, clock);
            traceFile->reportTo(trace.get());
        }
        auto emulated = std::make_unique<Machine>(options.machine, clock, trace.get());
        machine = emulated.get();
        port = std::move(emulated);
    }
    // The machine writes its last trace lines as it is taken down: an error then is found by the entry.
    struct HoldTraceErrors {
        Trace* trace;
        ~HoldTraceErrors()
        {
            if (trace)
                trace->holdErrors();
        }
    } holdTraceErrors{trace.get()};

    WindowOptions windowOptions;
    windowOptions.sound = !options.machine.noAudio;
    if (const char* folder = std::getenv(frameRecordVariable))
        windowOptions.frameRecord = folder;
    std::string error;
    const auto window = Window::open(screen, clock, windowOptions, error);
    if (!window)
        return fail(machineFailed, error);  // no display is a failure of the machine the program runs on

    WindowTitle title(*window);
    DesktopOptions desk;
    desk.titleBar = options.noTitle ? nullptr : &title;
    desk.mediaBus = !options.noMpris;
    desk.pushKey = [w = window.get()](const std::string& key) { w->pushKey(key); };
    if (machine)
        desk.discIn = [machine](int drive) { return machine->discIn(drive); };
    Desktop desktop(window->keys(), clock, std::move(desk));

    // Closes the window on every way out, then says again what the machine
    // and the desktop had to say.
    struct Close {
        Window& window;
        RealClock& clock;
        const Machine* machine;
        const Desktop& desktop;
        ~Close()
        {
            clock.setBeforeSleep({});
            window.close();
            std::string lines = noticeLines(machine);
            for (const std::string& notice : desktop.notices())
                lines += "zemotra: " + notice + "\n";
            std::cerr << lines << std::flush;
        }
    } close{*window, clock, machine, desktop};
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
    Player player(Platform{*port, screen, desktop.keys(), pcClock, window->speaker(), env, random, program});
    desktop.follow(player.s);
    int restarts = 0;
    return runPlayer(player, [] {}, restarts);
}

}  // namespace zemo
