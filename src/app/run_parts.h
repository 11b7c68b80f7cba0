#pragma once

// What the ways of running the player (headless, on a terminal, in a window)
// share: the exit statuses, the one-line message, the trace file and the
// machine's notices as they go to standard error.

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "desktop/desktop.h"
#include "emulator/machine.h"
#include "emulator/trace.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/quoted.h"

namespace zemo {

// Exit statuses besides 0.
inline constexpr int machineFailed = 1;  // no terminal or display, a write error, privileges that cannot be given up
inline constexpr int badUsage = 2;       // a bad option, script or disc

// Every message on the way out is one line that names the program.
inline int fail(int status, const std::string& sentence)
{
    std::cerr << "zemotra: " << sentence << '\n';
    return status;
}

// The trace file and the stream the machine writes it through.
struct TraceFile {
    std::string path;
    OutputFile file;
    std::ostream stream{&file};

    std::string failure() const
    {
        return "cannot write the trace " + quotedName(path) + ": " + file.failure();
    }
    // Makes the run stop with status 1 at the first line that cannot be written.
    void reportTo(Trace* trace)
    {
        if (trace)
            trace->onWriteError([this] { throw OutputFailed{failure()}; });
    }
};

// The card a shown player drives: the real one (--ports, its ports had
// before anything else), or the emulated machine with the trace written as it runs.
class ShownCard {
public:
    // realPorts: the real card's, with --ports; else the emulated machine is
    // built (throws MachineError for a disc or a WAV file that cannot be had).
    void open(const Options& options, MachineClock& clock, TraceFile* traceFile, std::unique_ptr<PortIo> realPorts);
    // The machine writes its last trace lines as it is taken down: an error
    // then is found by the entry.
    ~ShownCard();

    PortIo& port() { return *port_; }
    Machine* machine() const { return machine_; }  // null with the real card
    // What the card and its machine have to say on the way out (no sound device, say).
    std::vector<std::string> notices() const;

private:
    std::vector<std::string> notices_;
    std::unique_ptr<Trace> trace_;
    std::unique_ptr<PortIo> port_;
    Machine* machine_ = nullptr;
};

// The title bar (none for --no-title) and the session bus (none for
// --no-mpris) following the player; pushKey is the realisation's, thread-safe.
DesktopOptions desktopOptions(const Options& options, TitleBar* titleBar,
                              std::function<void(const std::string&)> pushKey, Machine* machine);

// What the machine and the desktop had to say, as it goes to standard error
// once the screen is given back.
std::string farewellLines(const ShownCard& card, const Desktop& desktop);

}  // namespace zemo
