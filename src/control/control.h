#pragma once

// Control: the main loop, the key dispatch, key waits and number entry.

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

}  // namespace zemo
