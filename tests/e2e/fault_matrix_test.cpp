// The whole player on the headless machine against every way the card and
// the drives can fail: a drive that goes silent at each command the player
// sends, the card gone, no card, bad and missing discs, a drive that stays
// not ready, no drive powered. Each ends at its prompt, and a retry starts
// the program clean.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rig.h"
#include "support/trace.h"

namespace zemo {
namespace {

const std::string timeoutPrompt = "Check Drive Power/Cables - Response timeout!  Retry? (Y/N)  ";

// A piece of row n of the visible page, as code page 437 bytes.
std::string text(const Rig& r, int n, int column, int length)
{
    return r.screen().rowText(r.screen().visiblePage(), n).substr(static_cast<std::size_t>(column - 1),
                                                                   static_cast<std::size_t>(length));
}

bool screenHas(const Rig& r, const std::string& piece)
{
    for (int n = 1; n <= 25; ++n)
        if (r.screen().rowText(r.screen().visiblePage(), n).find(piece) != std::string::npos)
            return true;
    return false;
}

// What the trace says of the silenced command: the drive took the command
// byte and no parameter, and the next sync went unanswered. Empty when it holds.
std::string silencedAt(const std::string& trace, const std::string& hex)
{
    const auto lines = testing::traceLines(trace);
    std::size_t k = 0;
    while (k < lines.size() && lines[k].event != "drive 0 fault silent-at " + hex)
        ++k;
    if (k == lines.size())
        return "the fault never came";
    while (k < lines.size() && lines[k].event.rfind("d0 cmd " + hex, 0) != 0)
        ++k;
    if (k == lines.size())
        return "command " + hex + " was never sent after the fault";
    if (lines[k].event != "d0 cmd " + hex)
        return "the silent drive answered: " + lines[k].event;
    for (++k; k < lines.size(); ++k) {
        if (lines[k].event == "d0 sync")
            return "a sync was acknowledged after the drive went silent: " + lines[k].event;
        if (lines[k].event == "d0 sync unanswered")
            return "";
    }
    return "no sync after the silenced command";
}

// Each command byte the player sends, reached with the keys that send it
// while the disc plays. `before` runs first; the drive goes silent at the
// command byte, then `keys` send it.
struct SilentCase {
    const char* hex;
    const char* before;
    const char* keys;
};

const SilentCase silentCases[] = {
    {"00", "", "key !"},                                  // reset
    {"10", "", "key C"},                                  // cue: seek to the track start
    {"11", "", "key #"},                                  // the last track from the lead-in
    {"12", "", "key F2"},                                 // stop on the way out
    {"18", "", "key Space"},                              // pause
    {"30", "", "key E"},                                  // eject
    {"50", "", ""},                                       // the main loop's position read
    {"60", "", ""},                                       // the main loop's status read
    {"70", "", "key C"},                                  // the busy wait after the seek
    {"73", "", "key O"},                                  // laser check
    {"90", "", "key F2"},                                 // drive mode on the way out
    {"A8", "", "key U"},                                  // unlock
    {"A9", "key E\nwait 10", "drive 0 insert"},           // lock when a new disc is set up
    {"C0", "", "key #"},                                  // play on from the lead-in
    {"D0", "key L\nwait 2\nkey L\nwait 2", "key L"},      // back to stereo
    {"E0", "key Space\nwait 2", "key Space"},             // release the pause
    {"E8", "", "key '"},                                  // track skip forward
};

// Runs one case up to the time-out prompt; answer then goes in.
void upToThePrompt(Rig& r, const SilentCase& c, std::string& promptSeen, PlayerState& atPrompt)
{
    // The remaining time shown: what a fresh start must not keep.
    r.lines("wait 10\nkey Y\nwait 1");
    if (*c.before)
        r.lines(c.before);
    r.line(std::string("drive 0 fault silent-at ") + c.hex);
    if (*c.keys)
        r.lines(c.keys);
    r.line("wait 60").check([&](Rig& g) {
        promptSeen = text(g, 22, 12, static_cast<int>(timeoutPrompt.size()));
        atPrompt = g.state();
    });
}

TEST(FaultMatrix, SilentAtEachCommandRetryStartsClean)
{
    for (const SilentCase& c : silentCases) {
        SCOPED_TRACE(std::string("silent at ") + c.hex);
        Rig r;
        std::string prompt;
        PlayerState atPrompt;
        PlayerState justAfter;
        PlayerState settled;
        upToThePrompt(r, c, prompt, atPrompt);
        r.lines("drive 0 fault none\nkey y\nwait 0.5").check([&](Rig& g) { justAfter = g.state(); });
        r.line("wait 20").check([&](Rig& g) { settled = g.state(); });
        ASSERT_EQ(r.run(), 0) << r.error();
        EXPECT_EQ(prompt, timeoutPrompt);
        EXPECT_EQ(silencedAt(r.trace(), c.hex), "");
        EXPECT_EQ(atPrompt.showRemaining, -1);
        EXPECT_GT(atPrompt.timeoutCount, 0);
        EXPECT_EQ(r.restarts(), 1);
        // Half a second after the answer the state is new: calibration has not run yet.
        EXPECT_EQ(justAfter.timeoutCount, 0);
        EXPECT_EQ(justAfter.discReady, 0);
        EXPECT_EQ(justAfter.showRemaining, 0);
        // Then the drive is found again and the disc set up and playing afresh.
        EXPECT_EQ(settled.timeoutCount, settled.timeoutNormal);
        EXPECT_GT(settled.timeoutNormal, 0);
        EXPECT_EQ(settled.driveMarks[0], 2);
        EXPECT_EQ(settled.discReady, 1);
        EXPECT_EQ(settled.discStatus, 4);
        EXPECT_EQ(settled.showRemaining, 0);
        EXPECT_EQ(settled.channel, 0);
        EXPECT_EQ(settled.paused, 0);
        EXPECT_EQ(settled.queueCount, 1);
        EXPECT_EQ(settled.queue[1], 0);
        EXPECT_EQ(settled.badDiscCount, 0);
        EXPECT_NE(text(r, 22, 12, 20), timeoutPrompt.substr(0, 20));
    }
}

TEST(FaultMatrix, SilentAtEachCommandAnyOtherKeyEndsWithThePromptStanding)
{
    for (const SilentCase& c : silentCases) {
        SCOPED_TRACE(std::string("silent at ") + c.hex);
        Rig r;
        std::string prompt;
        PlayerState atPrompt;
        bool reached = false;
        upToThePrompt(r, c, prompt, atPrompt);
        r.lines("key N\nwait 30").check([&](Rig&) { reached = true; });
        ASSERT_EQ(r.run(), 0) << r.error();
        EXPECT_EQ(prompt, timeoutPrompt);
        EXPECT_FALSE(reached) << "the program went on past the prompt";
        EXPECT_EQ(r.restarts(), 0);
        EXPECT_EQ(text(r, 22, 12, static_cast<int>(timeoutPrompt.size())), timeoutPrompt);
        EXPECT_EQ(silencedAt(r.trace(), c.hex), "");
        // The prompt's beep is the last thing on the card: nothing went to the drive after the answer.
        const auto lines = testing::traceLines(r.trace());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().event, "beep");
    }
}

// The other failures, each from where it starts to how it ends.
struct EndingCase {
    const char* name;
    std::vector<std::string> args;
    const char* script;               // up to the failure's own screen
    std::vector<std::string> during;  // pieces that screen shows
    int notReady;                     // PlayerState.notReady then (-1: not looked at)
    const char* then;                 // what the user or the machine does next
    std::vector<std::string> after;   // pieces the screen shows then
    int restarts;
    bool ended;       // the program ended before the script did
    bool playsAfter;  // a disc plays at the end
};

const std::string signOff = "Press H for help during operation.";

TEST(FaultMatrix, EachFailureEndsAtItsPrompt)
{
    const std::string retry = "Check Drive Power/Cables - Response timeout!  Retry? (Y/N)  ";
    const std::string cardHelp = " Program uses PC bus interface card at 300H with Hitachi bus CDROM drive.";
    const EndingCase cases[] = {
        {"card removed while playing, retry once it is back", {}, "wait 10\ncard remove\nwait 100", {retry}, -1,
         "card insert\nkey Y\nwait 20", {}, 1, false, true},
        {"card removed while playing, no retry", {}, "wait 10\ncard remove\nwait 100", {retry}, -1,
         "key N\nwait 1", {}, 0, true, false},
        {"no card anywhere, retry", {"--card", "none"}, "wait 3", {cardHelp, "(note that shell to DOS will lose setting at exit)  Retry? (Y/N)  "}, -1,
         "key Y\nwait 3", {signOff}, 0, true, false},
        {"a card at an address outside the table", {"--card", "280"}, "wait 3", {cardHelp}, -1, "key r\nwait 3",
         {signOff}, 0, true, false},
        {"no card, any other key", {"--card", "none"}, "wait 3", {cardHelp}, -1, "key Esc\nwait 1", {signOff}, 0,
         true, false},
        {"the card found after the help screen", {"--card", "none"}, "wait 3", {cardHelp}, -1,
         "card insert\nkey y\nwait 20", {}, 1, false, true},
        {"no disc", {"--no-disc"}, "wait 12", {"INSERT  DISC"}, -1, "drive 0 insert\nwait 20", {}, 0, false, true},
        {"bad disc twice", {}, "wait 10\ndrive 0 fault bad-disc\nwait 2", {"Wait Reset End"}, -1, "wait 10",
         {" Bad Disc? Dirty?"}, 0, false, false},
        {"a long not-ready", {}, "wait 10\ndrive 0 fault not-ready 30\nwait 15", {}, 32, "wait 25", {}, 0, false,
         true},
        {"no drive powered, a key once it is on", {"--drives", "none"}, "wait 45", {"Power ON Drive & Press Key"}, -1,
         "drive 0 power on\nkey Enter\nwait 20", {}, 0, false, true},
        {"no drive powered, Esc", {"--drives", "none"}, "wait 45", {"Power ON Drive & Press Key"}, -1,
         "key Esc\nwait 1", {signOff}, 0, true, false},
        {"no drive powered, Q", {"--drives", "none"}, "wait 45", {"Power ON Drive & Press Key"}, -1,
         "key Q\nwait 1", {signOff}, 0, true, false},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.args);
        std::vector<bool> shown;
        std::vector<bool> shownAfter;
        int notReady = -1;
        bool reached = false;
        r.lines(c.script).check([&](Rig& g) {
            for (const auto& piece : c.during)
                shown.push_back(screenHas(g, piece));
            notReady = g.state().notReady;
        });
        r.lines(c.then).check([&](Rig& g) {
            for (const auto& piece : c.after)
                shownAfter.push_back(screenHas(g, piece));
        });
        // Long enough for the sign-off to end the program.
        r.line("wait 25").check([&](Rig&) { reached = true; });
        ASSERT_EQ(r.run(), 0) << r.error();
        EXPECT_EQ(shown, std::vector<bool>(c.during.size(), true));
        EXPECT_EQ(shownAfter, std::vector<bool>(c.after.size(), true));
        if (c.notReady >= 0) {
            EXPECT_EQ(notReady, c.notReady);
        }
        EXPECT_EQ(r.restarts(), c.restarts);
        EXPECT_EQ(reached, !c.ended);
        if (c.playsAfter) {
            EXPECT_EQ(r.state().discReady, 1);
            EXPECT_EQ(r.state().discStatus, 4);
            EXPECT_EQ(r.state().badDiscCount, 0);
        }
    }
}

}  // namespace
}  // namespace zemo
