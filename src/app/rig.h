#pragma once

// A whole player on the headless machine, for tests: virtual time, scripted
// keys, the emulated card and drive, exactly as `zemotra --headless` runs.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "state/player_state.h"

namespace zemo {

class KeyInput;
class Machine;
class MachineClock;
class ScriptedKeys;

class Rig {
public:
    // args: command-line options as for zemotra, without --headless and --script
    // (e.g. {"--drives", "2", "--drive-type", "6"}); env: the process environment
    // the player sees (ZEMO among it).
    explicit Rig(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // One script line, as in a script file: "wait 2", "key P", "type 12",
    // "drive 0 eject", "fault"... Lines may also be given several at once.
    Rig& line(const std::string& scriptLine);
    Rig& lines(const std::string& script);
    // Runs fn at this point of the script, in virtual time, while the player
    // stands where it is. fn may read the state, the screen and the trace.
    Rig& check(std::function<void(Rig&)> fn);

    // Runs until the script ends (exit 0) or the program ends; returns the exit status.
    // A machine that cannot be built (bad option, bad disc) gives 2 and error().
    int run();

    // The script's keyboard, and the player's clock.
    ScriptedKeys& keys();
    MachineClock& clock();
    // From now on the player reads its keys through `wrapper`, which wraps
    // keys() (the desktop's tests); before run().
    Rig& readKeysThrough(KeyInput& wrapper);

    const PlayerState& state() const;
    const TextScreen& screen() const;
    // The visible page, as the `screen` and `attrs` dumps write it.
    std::string screenText() const;
    std::string attrsText() const;
    // Row 1..25 of the visible page as UTF-8 (80 characters).
    std::string rowText(int row) const;
    const Cell& cell(int row, int column) const;  // visible page
    std::string trace() const;
    int beeps() const;
    int restarts() const;  // how many times the program restarted
    double seconds() const;  // virtual seconds since the start
    std::string error() const;
    Machine& machine();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemo
