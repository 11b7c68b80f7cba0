#pragma once

#include <functional>

#include "platform/ports/real_ports.h"
#include "state/player.h"

namespace zemo {

// The whole program: command line, choice of realisations, and the
// run/restart/end loop. Returns the exit status.
int runMain(int argc, char** argv);
// The same with the calls that grant the real ports and give up root (tests
// fake the grant).
int runMain(int argc, char** argv, const PortPrivileges& privileges);

// Runs the player from its start-up until it ends, starting it again from a
// clean state on every restart; atStart runs once, before the first step.
// Returns the exit status (0: the program or the script ended).
int runPlayer(Player& player, const std::function<void()>& atStart, int& restarts);

}  // namespace zemo
