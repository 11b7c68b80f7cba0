// Waiting for a key, and track-number entry on the prompt line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::TestPlayer;

const std::string enter = "\r";
const std::string esc = "\x1b";
const std::string backspace = "\b";

TEST(KeysWait, TakesTheNextKeyWithItsCodeAndNoCaseChange)
{
    struct Case {
        std::string key;
        int code;
    };
    // A plain key's code is its character value, while an extended key, such as the up arrow,
    // gives 0.
    const std::vector<Case> cases = {{"a", 97}, {"Q", 81}, {enter, 13}, {extendedKey(scan::up), 0}, {" ", 32}};
    for (const auto& c : cases) {
        TestPlayer t;
        // The "z" behind the key must still be queued afterwards, which shows that one wait takes
        // one key.
        t.keys.queue = {c.key, "z"};
        waitKey(t.p);
        EXPECT_EQ(t.p.s.key, c.key);
        EXPECT_EQ(t.p.s.keyCode, c.code);
        EXPECT_EQ(t.keys.queue.size(), 1u);
    }
}

// Keys that arrive only after the reader has blocked for them.
struct LateKeys : test::FakeKeys {
    int polls = 0;
    int waits = 0;
    std::string poll() override
    {
        ++polls;
        return FakeKeys::poll();
    }
    bool waitForKey(std::int64_t deadline) override
    {
        EXPECT_LT(deadline, 0);  // no time limit
        // The first two waits return false with the queue still empty, so the caller has to
        // survive waking without a key.
        if (++waits == 3)
            queue.push_back("7");
        return !queue.empty();
    }
};

TEST(KeysWait, BlocksOnTheKeyboardInsteadOfPolling)
{
    TestPlayer t;
    LateKeys keys;
    // Built by hand from the parts of t, with its keyboard replaced by the one that counts calls.
    Player p{Platform{t.port, t.screen, keys, t.clock, t.speaker, t.env, t.random, t.program}};
    waitKey(p);
    EXPECT_EQ(p.s.key, "7");
    EXPECT_EQ(p.s.keyCode, '7');
    EXPECT_EQ(keys.waits, 3);
    // One poll comes before each wait and one after the last: poll, wait, poll, wait, poll, wait,
    // then the poll that fetches "7", so 4 polls to 3 waits.
    EXPECT_EQ(keys.polls, keys.waits + 1);
}

TEST(KeysTrackNumber, EveryEndingOfTheEntry)
{
    struct Case {
        int lastTrack;
        std::string opening;  // the key that opened the entry
        std::vector<std::string> typed;
        // Kept as typed, so a leading zero stays.
        std::string number;
        // Enter and Esc are left here for the caller, but a space that ends the entry leaves an
        // empty key.
        std::string key;
        // Tells how the entry ended: 13, 27 or 32 for Enter, Esc or space, and 0 in the other
        // cases listed.
        int keyCode;
        int beeps;
    };
    // An entry is complete as soon as another digit could not give a track on the disc: with 12
    // tracks, "5" would become at least 50, but "1" may still become 10, 11 or 12. A leading 0
    // also waits for a second digit.
    const std::vector<Case> cases = {
        // twelve tracks
        {12, "5", {}, "5", "5", 0, 0},                   // 5 <= 12 and 50 > 12: complete at once
        {12, "2", {}, "2", "2", 0, 0},                   // 20 > 12
        {12, "N", {"5"}, "5", "5", 0, 0},
        {12, "1", {"2"}, "12", "2", 0, 0},
        {12, "N", {"1", "2"}, "12", "2", 0, 0},
        {12, "1", {"5", "3"}, "3", "3", 0, 1},           // 15: beep, start again empty
        {12, "1", {enter}, "1", enter, 13, 0},
        {12, "1", {" "}, "1", "", 32, 0},
        {12, "N", {"0", "7"}, "07", "7", 0, 0},
        {12, "N", {"0", "0"}, "00", "0", 0, 0},
        {12, "1", {backspace, "3"}, "3", "3", 0, 0},     // Backspace clears the whole entry
        {12, "1", {"x", "2"}, "12", "2", 0, 0},          // a letter changes nothing
        {12, "1", {extendedKey(scan::left), "1"}, "11", "1", 0, 0},
        {12, "N", {esc}, "", esc, 27, 0},
        {12, "1", {esc}, "1", esc, 27, 0},               // Esc keeps what was typed
        {12, "N", {enter}, "", enter, 13, 0},
        {12, "N", {" "}, "", "", 32, 0},
        // five tracks: an opening digit above 5 waits for one more key
        {5, "7", {"x"}, "7", "x", 0, 0},
        {5, "7", {"3"}, "73", "3", 0, 0},
        {5, "N", {"4"}, "4", "4", 0, 0},
        {5, "N", {"0", "5"}, "05", "5", 0, 0},
        {5, "N", {"0", "6", " "}, "", "", 32, 1},        // 06 > 5: beep, then space ends it empty
        // no tracks known yet
        {0, "N", {"4"}, "4", "4", 0, 0},
        {0, "3", {"x"}, "3", "x", 0, 0},
        {0, "3", {"9"}, "39", "9", 0, 0},
        {0, "N", {"0", "0"}, "00", "0", 0, 0},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const auto& k : c.typed)
            typed += " [" + k + "]";
        SCOPED_TRACE("n=" + std::to_string(c.lastTrack) + " [" + c.opening + "]" + typed);
        TestPlayer t;
        PlayerState& s = t.p.s;
        s.lastTrack = c.lastTrack;
        s.key = c.opening;
        // Set as if the opening key had just been read, so an expected code of 0 shows that the
        // entry cleared it.
        s.keyCode = static_cast<unsigned char>(c.opening[0]);
        // A leftover from an earlier entry, which must not show up in the new number.
        s.numberText = "99";
        t.keys.queue.assign(c.typed.begin(), c.typed.end());
        enterTrackNumber(t.p);
        EXPECT_EQ(s.numberText, c.number);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.keyCode, c.keyCode);
        EXPECT_EQ(t.speaker.beeps, c.beeps);
        // Every typed key is used up, so an entry that ended too soon is caught here.
        EXPECT_TRUE(t.keys.queue.empty());
        // The prompt shows the number from column 48 on, padded with blanks. For "3" after a
        // refused "15" that is "3" and three blanks, so the old digits have to be wiped.
        EXPECT_EQ(t.text(23, 48, 4), (c.number + "    ").substr(0, 4));
    }
}

TEST(KeysTrackNumber, EchoPausesASecondAndForgetsTheKeyCode)
{
    TestPlayer t;
    t.p.s.numberText = "7";
    // The longer "12" is put there first, so that "7" and blanks prove the echo also wipes the
    // second digit.
    t.screen.locate(23, 48);
    t.screen.print("12");
    t.p.s.keyCode = 55;
    echoNumberAndPause(t.p);
    EXPECT_EQ(t.text(23, 48, 3), "7  ");
    // The fake clock notes each sleep, so the pause is checked by its recorded length.
    EXPECT_EQ(t.clock.sleeps, std::vector<int>{1});
    EXPECT_EQ(t.p.s.keyCode, 0);
}

}  // namespace
}  // namespace zemo
