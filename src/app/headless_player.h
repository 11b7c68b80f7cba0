#pragma once

// One player on the headless machine: virtual time, scripted keys, the
// emulated card, dumps. `zemotra --headless` and the test
// rig both run this.

#include <memory>
#include <ostream>
#include <vector>

#include "app/options.h"
#include "emulator/machine.h"
#include "emulator/trace.h"
#include "platform/headless/script.h"
#include "platform/headless/scripted_keys.h"
#include "platform/headless/speaker.h"
#include "platform/headless/virtual_clock.h"
#include "platform/pc_clock.h"
#include "platform/text_screen.h"
#include "state/player.h"

namespace zemo {

class HeadlessPlayer {
public:
    // trace may be null. Throws MachineError.
    HeadlessPlayer(const Options& options, Environment& env, std::ostream* traceOut);
    ~HeadlessPlayer();
    HeadlessPlayer(const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;

    // Script items, before run().
    void add(ScriptItem item) { script_.add(std::move(item)); }
    // Runs until the script or the program ends; the exit status. Throws ScriptError.
    int run();

    VirtualClock clock;
    ScriptedKeys keys{clock};
    HeadlessSpeaker speaker;
    TextScreen screen;
    PcClock pcClock{clock, keys};
    Random random;
    Program program;

    // From now on the player reads its keys through `keys`, which wraps
    // the script's own (the desktop's tests); before run().
    void readKeysThrough(KeyInput& keys);

    Machine* machine() { return machine_.get(); }
    Trace* trace() { return trace_.get(); }
    const Player& player() const { return *player_; }
    int restarts() const { return restarts_; }

private:
    ScriptRunner script_{clock, keys, screen};
    std::unique_ptr<Trace> trace_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Player> player_;
    std::unique_ptr<PcClock> wrappedClock_;
    int restarts_ = 0;
};

// The script's drive and card lines, played on the emulated machine.
void playMachineEvent(Machine& machine, const ScriptItem& item);

}  // namespace zemo
