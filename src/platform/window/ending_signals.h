#pragma once

// SIGINT, SIGTERM and SIGHUP end a program in its window as "Q" does: the
// handler asks for the end, wakes the wait for a key, and starts the
// display's moment to let the program go (the cutoff). A signal the program
// was started to ignore (nohup) stays ignored.

#include "platform/wake_pipe.h"

namespace zemo::window {

class DisplayCutoff;

void takeEndingSignals();
void giveEndingSignalsBack();
// Whether a signal has asked for the end since forgetEndingSignal().
bool endSignalled();
void forgetEndingSignal();
// The cutoff a signal starts (null: none).
void tellCutoff(const DisplayCutoff* cutoff);
// What the handlers, the display's watch and the display's handlers wake:
// the wait for a key.
WakePipe& wakePipe();

}  // namespace zemo::window
