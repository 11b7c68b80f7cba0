#include "app/run.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/headless_player.h"
#include "app/options.h"
#include "app/outputs.h"
#include "app/run_parts.h"
#include "desktop/desktop.h"
#include "emulator/machine.h"
#include "platform/ports/real_ports.h"
#include "emulator/trace.h"
#include "platform/files.h"
#include "platform/pc_clock.h"
#include "platform/privileges.h"
#include "platform/quoted.h"
#include "platform/real_clock.h"
#include "platform/system_environment.h"
#include "platform/terminal/terminal.h"
#include "platform/window/window.h"
#include "startup/startup.h"

namespace zemo {

namespace {

int runHeadless(const Options& options, std::vector<ScriptItem> script, TraceFile* trace)
{
    SystemEnvironment env;
    HeadlessPlayer headless(options, env, trace ? &trace->stream : nullptr);
    if (trace)
        trace->reportTo(headless.trace());
    for (auto& item : script)
        headless.add(std::move(item));
    return headless.run();
}

// Tests: the folder in which the window records each frame it shows.
constexpr const char* frameRecordVariable = "ZEMOTRA_WINDOW_FRAMES";

// The player shown on the terminal, or in a window (--window), on the
// emulated card (or on realPorts, with --ports): the page, keys and speaker
// there, the title bar and the session bus following it.
int runShown(const Options& options, TraceFile* traceFile, std::unique_ptr<PortIo> realPorts)
{
    // Nothing is built for a program that cannot be shown.
    WindowOptions windowOptions;
    std::string error;
    if (options.window) {
        windowOptions.displays = window::answeringDisplays(error);
        if (windowOptions.displays.empty())
            return fail(machineFailed, error);  // no display is a failure of the machine the program runs on
    } else if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return fail(machineFailed, "standard input and output must be a terminal (or use --headless)");
    }

    RealClock clock;
    TextScreen screen;
    ShownCard card;
    card.open(options, clock, traceFile, std::move(realPorts));
    Machine* const machine = card.machine();

    std::unique_ptr<Console> console;
    if (options.window) {
        windowOptions.sound = !options.noAudio;
        if (const char* folder = std::getenv(frameRecordVariable))
            windowOptions.frameRecord = folder;
        console = Window::open(screen, clock, windowOptions, error);
    } else {
        console = Terminal::open(screen, clock, error);
    }
    if (!console)
        return fail(machineFailed, error);
    // The title bar and the session bus follow the player.
    Desktop desktop(console->keys(), clock,
                    desktopOptions(options, console.get(),
                                   [c = console.get()](const std::string& key) { c->pushKey(key); }, machine));
    // Shows the last page and gives the console back on every way out,
    // then says again what the machine and the desktop had to say.
    struct GiveBack {
        Console& console;
        const ShownCard& card;
        const Desktop& desktop;
        std::string farewell() const { return farewellLines(card, desktop); }
        ~GiveBack()
        {
            console.setFarewell(farewell());
            console.giveBack();
        }
    } giveBack{*console, card, desktop};
    console->setFarewell(giveBack.farewell());

    if (machine)
        console->onBeep([machine] { machine->beep(); });
    screen.setPaletteAvailable(console->hasPalette() && !options.noPalette);

    PcClock pcClock(clock, desktop.keys());
    SystemEnvironment env;
    Random random;
    Program program;
    Player player(
        Platform { card.port(), screen, desktop.keys(), pcClock, console->speaker(), env, random, program });
    desktop.follow(player.s);
    int restarts = 0;
    const int status = runPlayer(player, [] {}, restarts);
    // The player's own end: what it leaves on the page stays to be read.
    console->keepPage();
    return status;
}

}  // namespace

int runPlayer(Player& player, const std::function<void()>& atStart, int& restarts)
{
    bool started = false;
    for (;;) {
        try {
            if (!started) {
                started = true;
                atStart();
            }
            player.s = {};
            player.random.reset();
            startUp(player);
        } catch (const ProgramRestart&) {
            ++restarts;
        } catch (const ProgramEnd&) {
            return 0;
        } catch (const ScriptEnded&) {
            return 0;
        }
    }
}

int runMain(int argc, char** argv) { return runMain(argc, argv, systemPortPrivileges()); }

int runMain(int argc, char** argv, const PortPrivileges& privileges)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    std::string error;
    const auto options = parseOptions(args, error);
    if (!options)
        return fail(badUsage, error);
    // Started set-user-ID or as root for another user: that user at once. Root
    // is kept for the real ports alone: they are had, and root given up,
    // before anything the user named is looked at.
    std::unique_ptr<PortIo> realPorts;
    if (options->ports && !options->help && !options->version) {
        realPorts = openRealPorts(static_cast<std::uint16_t>(options->machine.cardBase), error, privileges);
        if (!realPorts)
            return fail(badUsage, error);
    } else if (const std::string why = dropToRealUser(); !why.empty()) {
        return fail(machineFailed, why);
    }
    if (options->help) {
        std::cout << usageText;
        return 0;
    }
    if (options->version) {
        std::cout << "zemotra " << ZEMO_VERSION << '\n';
        return 0;
    }
    // A write past the file size limit is reported like any failed write.
    reportFileSizeLimit();

    try {
        std::vector<ScriptItem> script;
        if (options->headless)
            script = readScriptFile(options->script);

        // Nothing is opened for writing before it is known to be no input.
        const auto outputs = outputsOf(*options, script);
        if (!outputs.empty())
            if (const std::string over = outputOverInput(outputs, inputsOf(*options, script)); !over.empty())
                return fail(badUsage, over);

        std::optional<TraceFile> trace;
        if (!options->trace.empty()) {
            trace.emplace();
            trace->path = options->trace;
            std::string why;
            if (!trace->file.open(options->trace, why))
                return fail(badUsage, "cannot write the trace " + quotedName(options->trace) + ": " + why);
        }
        TraceFile* traceFile = trace ? &*trace : nullptr;
        const int status = options->headless ? runHeadless(*options, std::move(script), traceFile)
                                             : runShown(*options, traceFile, std::move(realPorts));
        // Whatever the trace still holds goes out now; the run fails if it cannot.
        if (trace && !trace->file.flushAll())
            return fail(machineFailed, trace->failure());
        return status;
    } catch (const MachineError& e) {
        return fail(badUsage, e.what());
    } catch (const ScriptError& e) {
        return fail(badUsage, e.what());
    } catch (const OutputFailed& e) {
        // The terminal has been given back on the way here.
        return fail(machineFailed, e.sentence);
    } catch (const std::exception& e) {
        // Caught so that the terminal is given back on the way out.
        return fail(machineFailed, std::string("stopped: ") + e.what());
    }
}

}  // namespace zemo
