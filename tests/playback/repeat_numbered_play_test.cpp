// Numbered play: a starting and an ending track typed at the prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "disc/records.h"
#include "playback/playback.h"
#include "support/fakes.h"

namespace zemo {
namespace {

const std::string enter = "\r";
const std::string esc = "\x1b";

// Each case calls numberedPlay directly on its own rig. The key that started the command sits in
// s.key and the answers to the prompts wait in the key queue. A digit there is already the start
// of the first track number, while "N" brings up the starting prompt with nothing entered yet.
TEST(NumberedPlay, RangeFromThePrompts)
{
    struct Case {
        const char* name;
        int lastTrack;
        int repeatMode;
        std::string key;
        std::vector<std::string> typed;
        int first;
        int last;
        bool plays;
    };
    // The two numbers are put in order before use: starting 7 and ending 3 give the range 3 to 7.
    // A number can take two keys, so "1" and "0" make track 10.
    const std::vector<Case> cases = {
        {"starting 7, ending 3 plays 3 to 7", 12, 0, "7", {"3"}, 3, 7, true},
        {"starting 0 gives 1", 12, 0, "N", {"0", "0", "5"}, 1, 5, true},
        {"empty ending gives the last track", 12, 0, "N", {"1", "0", enter}, 10, 12, true},
        {"both empty play the whole disc", 12, 0, "N", {enter, enter}, 1, 12, true},
        {"a start past the disc asks again", 5, 0, "7", {enter, "2", enter}, 2, 5, true},
        {"an ending past the disc stays", 5, 0, "N", {"3", "9"}, 3, 9, true},
        {"track repeat takes the range and plays nothing", 12, 1, "N", {"4", "9"}, 4, 9, false},
        {"Esc at the ending keeps the new first track", 12, 0, "N", {"6", esc}, 6, 11, false},
        {"Esc at the start changes nothing", 12, 0, "N", {esc}, 2, 11, false},
    };
    for (const Case& c : cases) {
        test::OnFakeDrive<test::TestPlayer> rig;
        test::TestPlayer& t = rig.t;
        test::FakeDrive& drive = rig.drive;
        PlayerState& s = rig.s;
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.lastTrack = c.lastTrack;
        s.repeatMode = c.repeatMode;
        // 2 and 11 are neither the ends of a disc used here nor typed by a case, so a half of the
        // range that was left alone shows up. Esc at the ending prompt gives 6 to 11, Esc at the
        // start 2 to 11.
        s.trackRangeFirst = 2;
        s.trackRangeLast = 11;
        s.key = c.key;
        s.keyCode = c.key[0];  // as the dispatch left it
        t.keys.queue.assign(c.typed.begin(), c.typed.end());
        numberedPlay(t.p);
        drive.flush();
        EXPECT_EQ(s.trackRangeFirst, c.first) << c.name;
        EXPECT_EQ(s.trackRangeLast, c.last) << c.name;
        // The track numbers go to the drive in BCD, so tracks 10 to 12 are sent as 0x10 and 0x12.
        EXPECT_EQ(drive.took({0xE8, toBcd(c.first), toBcd(c.last)}), c.plays) << c.name;
        // The count catches a second play, and in the cases that play nothing also a play with
        // other tracks.
        EXPECT_EQ(drive.count(0xE8), c.plays ? 1 : 0) << c.name;
        EXPECT_EQ(t.text(23, 30, 30), std::string(30, ' ')) << "the prompt goes: " << c.name;
        EXPECT_TRUE(t.keys.queue.empty()) << c.name;
        // Track repeat stores the range in BCD as well and shows it in the repeat panel. The panel
        // texts are those of the one repeat case, 4 to 9; another such case needs its own.
        if (c.repeatMode == 1) {
            EXPECT_EQ(s.playStartTrack, toBcd(c.first)) << c.name;
            EXPECT_EQ(s.playEndTrack, toBcd(c.last)) << c.name;
            EXPECT_EQ(t.text(10, 64, 2), " 4") << c.name;
            EXPECT_EQ(t.text(11, 64, 2), " 9") << c.name;
        }
    }
}

}  // namespace
}  // namespace zemo
