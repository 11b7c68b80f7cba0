#pragma once

// What the ways of running the player (headless, on a terminal, in a window)
// share: the exit statuses, the one-line message, the trace file and the
// machine's notices as they go to standard error.

#include <iostream>
#include <ostream>
#include <string>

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

// The machine's notices, as they go to standard error.
inline std::string noticeLines(const Machine* machine)
{
    std::string lines;
    if (machine)
        for (const std::string& notice : machine->notices())
            lines += "zemotra: " + notice + "\n";
    return lines;
}

}  // namespace zemo
