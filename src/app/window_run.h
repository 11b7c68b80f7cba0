#pragma once

// The player in a desktop window (`zemotra --window`).

#include <memory>

#include "app/options.h"
#include "app/run_parts.h"

namespace zemo {

// Runs the player on the emulated card (or on realPorts, with --ports) with
// the page, keys and speaker in a window, the title bar and the session bus
// following it; the exit status. traceFile may be null.
int runInWindow(const Options& options, TraceFile* traceFile, std::unique_ptr<PortIo> realPorts);

}  // namespace zemo
