#pragma once

// The headless script: one item a line, run in virtual time.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/scripted_keys.h"
#include "platform/headless/virtual_clock.h"
#include "platform/text_screen.h"

namespace zemo {

// A script that cannot be read, or a bad line of one: "script "FILE" line N:
// what is wrong". (A dump that cannot be written ends the run as OutputFailed.)
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScriptItem {
    enum class Kind {
        wait,         // micros
        keys,         // keys (key and type lines)
        screen,       // text: the file
        attrs,        // text: the file
        palette,      // text: the file
        driveInsert,  // drive, text: the disc ("" the built-in one)
        driveEject,   // drive
        drivePower,   // drive, on
        driveFault,   // drive, text: the kind, argument
        cardRemove,
        cardInsert,
        check,        // action (tests)
    };
    Kind kind = Kind::wait;
    std::string file;  // where the line comes from
    int line = 0;
    std::int64_t micros = 0;
    std::vector<std::string> keys;
    std::string text;
    std::string argument;
    int drive = 0;
    bool on = false;
    std::function<void()> action;

    bool machineEvent() const { return kind >= Kind::driveInsert && kind <= Kind::cardInsert; }
};

// One line; false for a blank line or a comment. Throws ScriptError.
bool parseScriptLine(std::string_view text, const std::string& file, int line, ScriptItem& item);
// A whole script; line numbers count from firstLine.
std::vector<ScriptItem> parseScript(std::string_view text, const std::string& file, int firstLine = 1);
// The script file; throws ScriptError when it is no regular file, is larger
// than 16 MB, cannot be read or holds a bad line. Never waits on what it opens.
std::vector<ScriptItem> readScriptFile(const std::string& path);

// Runs the items: those before the first wait at time 0, the rest as each wait's
// time comes (on the clock's events). When the items run out the run stops
// (ScriptEnded). It survives a restart of the program: the script goes on.
class ScriptRunner {
public:
    ScriptRunner(VirtualClock& clock, ScriptedKeys& keys, const TextScreen& screen);

    void add(ScriptItem item) { items_.push_back(std::move(item)); }
    // Drive and card lines go here (the emulated machine).
    void onMachineEvent(std::function<void(const ScriptItem&)> fn) { machineEvent_ = std::move(fn); }
    // The items of time 0; throws ScriptEnded when that is the whole script.
    void start();
    std::size_t itemsRun() const { return next_; }
    const std::vector<ScriptItem>& items() const { return items_; }

private:
    void runUntilWait();
    void runItem(const ScriptItem& item);

    VirtualClock& clock_;
    ScriptedKeys& keys_;
    const TextScreen& screen_;
    std::function<void(const ScriptItem&)> machineEvent_;
    std::vector<ScriptItem> items_;
    std::size_t next_ = 0;
    std::int64_t waitEnd_ = 0;  // when the wait last begun ends
};

}  // namespace zemo
