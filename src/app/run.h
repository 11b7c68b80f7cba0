#pragma once

namespace zemo {

// The whole program: command line, choice of realisations, and the
// run/restart/end loop. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace zemo
