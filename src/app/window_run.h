#pragma once

// The player in a desktop window (`zemotra --window`).

#include <ostream>

#include "app/options.h"

namespace zemo {

// Runs the player on the emulated (or real) card with the page, keys and
// speaker in a window; the exit status. trace may be null.
int runInWindow(const Options& options, std::ostream* traceOut);

}  // namespace zemo
