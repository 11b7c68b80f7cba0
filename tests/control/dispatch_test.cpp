// The command keys in their order of tests: which rows end the dispatch, which
// fall through, and what the last row does to keys typed ahead and to the
// random sequence.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/fake_drive.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::TestPlayer;

const std::string enter = "\r";
const std::string esc = "\x1b";

// Track 3, 0:10 into it, 5:20 on the disc.
const std::vector<int> position = {0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x00, 0x05, 0x20, 0x00};

struct Case {
    const char* name;
    std::string key;
    std::vector<std::string> typed;  // keys waiting when the dispatch starts
    bool lastRow;                    // reaches the last row: keys drained, one random value drawn
    std::vector<int> commands;       // command bytes sent, without the status and position reads
    bool ends = false;               // the program ends
    int queuePlay = 0;
    int driveType = 7;
    int skipStep = 0;
    int queueStepDirection = 0;
    std::function<bool(const PlayerState&)> effect = {};
};

class DispatchTest : public ::testing::Test {
protected:
    void run(const Case& c)
    {
        SCOPED_TRACE(c.name);
        test::OnFakeDrive<TestPlayer> rig;
        TestPlayer& t = rig.t;
        FakeDrive& drive = rig.drive;
        drive.subQ = position;
        drive.statuses = {c.driveType == 3 ? 64 : 4};
        PlayerState& s = t.p.s;
        for (int k = 1; k <= 10; ++k)
            s.subQ[k] = position[static_cast<std::size_t>(k - 1)];
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.lastTrack = 12;
        s.discReady = 1;
        s.discTotalSeconds = 45 * 60;
        s.driveType = c.driveType;
        s.queuePlay = c.queuePlay;
        s.queueCount = 3;
        s.queue[1] = 4;
        s.queue[2] = 7;
        s.queue[3] = 9;
        s.key = c.key;
        t.keys.queue.assign(c.typed.begin(), c.typed.end());

        Random fresh;
        const float first = fresh.next();
        const float second = fresh.next();
        if (c.ends) {
            EXPECT_THROW(dispatchKey(t.p), ProgramEnd);
        } else {
            EXPECT_NO_THROW(dispatchKey(t.p));
            const float next = t.random.next();
            EXPECT_EQ(next, c.lastRow ? second : first) << (c.lastRow ? "no value drawn" : "a value drawn");
            // Space drains by itself, without the last row.
            if (c.lastRow || c.key == " ") {
                EXPECT_TRUE(t.keys.queue.empty()) << "keys typed ahead were not drained";
                EXPECT_EQ(s.key, "");
            }
        }
        drive.flush();
        EXPECT_EQ(drive.actions(), c.commands);
        EXPECT_EQ(s.skipStep, c.skipStep);
        EXPECT_EQ(s.queueStepDirection, c.queueStepDirection);
        if (c.effect) {
            EXPECT_TRUE(c.effect(s));
        }
    }
};

TEST_F(DispatchTest, RowsThatEndTheDispatch)
{
    const std::vector<Case> cases = {
        // The skip modes step once by the key that started them.
        {"F5 minute skip back", "{", {}, false, {0xE0}, false, 0, 7, -60},
        {"F8 minute skip forward", "}", {}, false, {0xE0}, false, 0, 7, 60},
        {"F6 ten-second skip back", "[", {}, false, {0xE0}, false, 0, 7, -10},
        {"F7 ten-second skip forward", "]", {}, false, {0xE0}, false, 0, 7, 10},
        {"F9 track skip forward", "'", {}, false, {0xE8}, false, 0, 7, 1},
        {"> track skip forward", ">", {}, false, {0xE8}, false, 0, 7, 1},
        {". track skip forward", ".", {}, false, {0xE8}, false, 0, 7, 1},
        {"F4 track skip back", ";", {}, false, {0xE8}, false, 0, 7, -1},
        {", track skip back", ",", {}, false, {0xE8}, false, 0, 7, -1},
        {"< track skip back", "<", {}, false, {0xE8}, false, 0, 7, -1},
        // F4 and F9 skip tracks whatever the queue does.
        {"F9 while the queue plays", "'", {}, false, {0xE8}, false, 1, 7, 1},
        {"F4 while the queue plays", ";", {}, false, {0xE8}, false, 1, 7, -1},
        {"space pauses", " ", {"j", "k"}, false, {0x18}},
    };
    for (const auto& c : cases)
        run(c);
}

TEST_F(DispatchTest, QueueKeysStepTheQueueWhileItPlays)
{
    const auto headIs = [](int track) { return [track](const PlayerState& s) { return s.queue[1] == track; }; };
    const std::vector<Case> cases = {
        // "~" matches no row, so the key goes on to the last row.
        {". steps forward", ".", {"j"}, true, {}, false, 1, 7, 0, 1, headIs(7)},
        {"> steps forward", ">", {"j"}, true, {}, false, 1, 7, 0, 1, headIs(7)},
        {", steps back", ",", {"j"}, true, {}, false, 1, 7, 0, -1, headIs(9)},
        {"< steps back", "<", {"j"}, true, {}, false, 1, 7, 0, -1, headIs(9)},
    };
    for (const auto& c : cases)
        run(c);
}

TEST_F(DispatchTest, EveryOtherKeyReachesTheLastRow)
{
    const auto trackRange = [](int first, int last) {
        return [first, last](const PlayerState& s) { return s.trackRangeFirst == first && s.trackRangeLast == last; };
    };
    const std::vector<Case> cases = {
        {"0 has no command", "0", {"j", "k"}, true, {}},
        {"J has no command", "J", {"j"}, true, {}},
        {"Enter has no command", enter, {"j"}, true, {}},
        {"A does nothing on a type 7 drive", "A", {"j"}, true, {}},
        {"a loads the disc of a type 3 drive", "a", {"j"}, true, {0x30}, false, 0, 3},
        {"u unlocks", "u", {"j"}, true, {0xA8}},
        {"! resets the drive", "!", {"j"}, true, {0x00}},
        {"b sets the begin mark", "b", {"j"}, true, {}, false, 0, 7, 0, 0,
         [](const PlayerState& s) { return s.beginMarkSeconds == 5 * 60 + 20; }},
        {"t turns queued play on", "t", {"j"}, true, {}, false, 0, 7, 0, 0,
         [](const PlayerState& s) { return s.queuePlay == 1; }},
        // A digit opens numbered play as the first digit of the starting track.
        {"1 then 2 then 5 plays 5 to 12", "1", {"2", "5"}, true, {0xE8}, false, 0, 7, 0, 0, trackRange(5, 12)},
        {"5 is a whole track; Enter takes the last", "5", {enter}, true, {0xE8}, false, 0, 7, 0, 0, trackRange(5, 12)},
        {"n then 3, Enter", "n", {"3", enter}, true, {0xE8}, false, 0, 7, 0, 0, trackRange(3, 12)},
        {"p plays the disc", "p", {"j"}, true, {0xE0}},
        // A command that reads keys leaves its last key to the rows below it.
        {"a walk ended by P plays on", "w", {"P"}, true, {0xE8, 0xE0}},
        {"a cue followed by R turns track repeat on", "c", {"R"}, true, {0x10}, false, 0, 7, 0, 0,
         [](const PlayerState& s) { return s.paused == 1 && s.repeatMode == 1; }},
        // The key that ends a timed display is dropped, not carried out.
        {"a key ends the help page", "h", {"u"}, true, {}},
        {"a key ends the version line", "v", {"u"}, true, {}},
    };
    for (const auto& c : cases)
        run(c);
}

TEST_F(DispatchTest, ExitKeys)
{
    const std::vector<Case> cases = {
        {"Q leaves the drive locked", "Q", {}, false, {}, true},
        {"q is Q", "q", {}, false, {}, true},
        {"F2 stops, sets mode 9 and unlocks", "_", {}, false, {0x12, 0x90, 0xA8}, true},
        {"Esc unlocks and signs off", esc, {}, false, {0xA8}, true},
    };
    for (const auto& c : cases)
        run(c);
}

}  // namespace
}  // namespace zemo
