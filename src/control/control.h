#pragma once

// Control: the main loop, the key dispatch, key waits and number entry.

#include <string>

#include "state/player.h"

namespace zemo {

// main_loop.cpp
[[noreturn]] void mainLoop(Player& p);
void pollAndRefresh(Player& p);

// dispatch.cpp
void dispatchKey(Player& p);
void queueStepKeys(Player& p);

// keys.cpp
void waitKey(Player& p);
void enterTrackNumber(Player& p);
void echoNumber(Player& p);
void echoNumberAndPause(Player& p);
// The digits of an entry read as a number; an empty entry reads 0.
int numberValue(const std::string& digits);

}  // namespace zemo
