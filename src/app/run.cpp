#include "app/run.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_player.h"
#include "app/options.h"
#include "app/window_run.h"
#include "emulator/machine.h"
#include "emulator/real_ports.h"
#include "emulator/trace.h"
#include "platform/pc_clock.h"
#include "platform/system_environment.h"
#include "platform/terminal/terminal.h"
#include "startup/startup.h"

namespace zemo {

namespace {

constexpr int badUsage = 2;

int fail(const std::string& sentence)
{
    std::cerr << sentence << '\n';
    return badUsage;
}

int runHeadless(const Options& options, std::ostream* traceOut)
{
    SystemEnvironment env;
    HeadlessPlayer headless(options, env, traceOut);
    for (auto& item : readScriptFile(options.script))
        headless.add(std::move(item));
    return headless.run();
}

int runOnTerminal(const Options& options, std::ostream* traceOut)
{
    RealClock clock;
    TextScreen screen;
    std::unique_ptr<Trace> trace;
    std::unique_ptr<PortIo> port;
    Machine* machine = nullptr;
    if (options.ports) {
        std::string error;
        port = openRealPorts(error);
        if (!port)
            return fail(error);
    } else {
        if (traceOut)
            trace = std::make_unique<Trace>(*traceOut, clock);
        auto emulated = std::make_unique<Machine>(options.machine, clock, trace.get());
        machine = emulated.get();
        port = std::move(emulated);
    }

    std::string error;
    const auto terminal = Terminal::open(screen, clock, error);
    if (!terminal)
        return fail(error);
    // Shows the last screen and gives the terminal back on every way out.
    struct Restore {
        Terminal& terminal;
        ~Restore() { terminal.restore(); }
    } restore{*terminal};

    if (machine)
        terminal->onBeep([machine] { machine->beep(); });
    screen.setPaletteAvailable(terminal->hasPalette() && !options.noPalette);

    PcClock pcClock(clock, terminal->keys());
    SystemEnvironment env;
    Random random;
    Program program;
    Player player(
        Platform { *port, screen, terminal->keys(), pcClock, terminal->speaker(), env, random, program });
    int restarts = 0;
    return runPlayer(player, [] {}, restarts);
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

int runMain(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    std::string error;
    const auto options = parseOptions(args, error);
    if (!options)
        return fail(error);
    if (options->help) {
        std::cout << usageText;
        return 0;
    }
    if (options->version) {
        std::cout << "zemotra " << ZEMO_VERSION << '\n';
        return 0;
    }

    std::ofstream traceFile;
    std::ostream* traceOut = nullptr;
    if (!options->trace.empty()) {
        traceFile.open(options->trace, std::ios::out | std::ios::trunc);
        if (!traceFile)
            return fail("cannot write the trace file " + options->trace);
        traceOut = &traceFile;
    }

    try {
        if (options->window)
            return runInWindow(*options, traceOut);
        return options->headless ? runHeadless(*options, traceOut) : runOnTerminal(*options, traceOut);
    } catch (const MachineError& e) {
        return fail(e.what());
    } catch (const StartError& e) {
        return fail(e.what());
    } catch (const ScriptError& e) {
        return fail(e.what());
    } catch (const OutputFailed& e) {
        // The terminal has been given back on the way here.
        std::cerr << "zemotra: " << e.sentence << '\n';
        return 1;
    } catch (const std::exception& e) {
        // Caught so that the terminal is given back on the way out.
        std::cerr << "zemotra stopped: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace zemo
