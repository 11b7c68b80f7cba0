#pragma once

// Start-up values, the ZEMO variable, and every way the program ends.

#include <string_view>

#include "state/player.h"

namespace zemo {

// startup.cpp
[[noreturn]] void startUp(Player& p);
void configure(Player& p);
int findOption(const Player& p, char letter);
// An option's characters read as a decimal number, rounded half to even.
int readOptionNumber(std::string_view text);
void resetDiscRange(Player& p);

// exits.cpp
[[noreturn]] void quitLeavingLocked(Player& p);
[[noreturn]] void exitWithStop(Player& p);
[[noreturn]] void showSignOff(Player& p);

}  // namespace zemo
