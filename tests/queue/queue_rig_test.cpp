// Queued play and shuffle play on the whole player.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/rig.h"
#include "disc/records.h"
#include "queue/rig_moves.h"

namespace zemo {
namespace {

using test::cells;
using testing::movesOf;

// Ten tracks of 20 seconds; the player plays the disc from the start after 12 s.
constexpr const char* tenShortTracks = "0:20,0:20,0:20,0:20,0:20,0:20,0:20,0:20,0:20,0:20";

std::vector<std::string> trackPlays(const std::string& trace)
{
    std::vector<std::string> v;
    for (const auto& m : movesOf(trace))
        if (m.rfind("E8 ", 0) == 0)
            v.push_back(m);
    return v;
}

TEST(QueueRig, QueuedPlayOfFourAndNineMovesOnAtEachEnd)
{
    Rig rig({"--disc", tenShortTracks});
    rig.lines("wait 12\nkey M\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(cells(r, 22, 8, 59), "ToggleQue  Fill  Clear  Shuffle  Insert  Delete < > StepQue");
        EXPECT_EQ(cells(r, 8, 46, 6), " 0 Que") << "an empty queue";
    });
    rig.lines("key I\nwait 0.3");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 23, 30, 13), "Track to Add:"); });
    rig.lines("key 9\nwait 1.5\nkey I\nwait 0.3\nkey 4\nwait 1.5\nkey Esc\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(cells(r, 22, 8, 70), std::string(70, ' ')) << "the editor line goes";
        EXPECT_EQ(cells(r, 8, 46, 6), "      ") << "queued play is off: the indicator goes";
        EXPECT_EQ(r.state().queueCount, 2);
    });
    rig.lines("key T\nwait 0.3");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().queuePlay, 1);
        EXPECT_EQ(r.state().markerColor, 12);
        EXPECT_EQ(cells(r, 8, 46, 6), " 4 Que");
    });
    // "P" starts the head; each end of a track starts the next entry.
    rig.lines("key P\nwait 2");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 8, 46, 6), " 9 Que") << "9 plays next"; });
    rig.lines("wait 21");
    rig.check([](Rig& r) { EXPECT_EQ(cells(r, 8, 46, 6), " 4 Que") << "9 plays, 4 next"; });
    rig.lines("wait 21");
    EXPECT_EQ(rig.run(), 0) << rig.error();
    EXPECT_EQ(trackPlays(rig.trace()), (std::vector<std::string>{"E8 04 04", "E8 09 09", "E8 04 04"}));
}

TEST(QueueRig, ShufflePlayHoldsEveryTrackOnce)
{
    Rig rig({"--disc", tenShortTracks});
    rig.lines("wait 12\nkey /\nwait 1.5");
    rig.check([](Rig& r) {
        const PlayerState& s = r.state();
        ASSERT_EQ(s.queueCount, 10);
        std::vector<int> q;
        for (int i = 1; i <= 10; ++i)
            q.push_back(s.queue[i]);
        std::vector<int> sorted = q;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_NE(q, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1})) << "shuffled";
        EXPECT_EQ(s.queuePlay, 1);
        // The head that played has gone to the end of the list.
        EXPECT_EQ(s.playStartTrack, toBcd(s.queue[10]));
        EXPECT_EQ(s.playEndTrack, toBcd(s.queue[10]));
    });
    // "/" again ends queued play; it does not shuffle again.
    rig.lines("key /\nwait 0.5");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().queuePlay, 0);
        EXPECT_EQ(cells(r, 8, 46, 6), "      ");
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    const auto plays = trackPlays(rig.trace());
    ASSERT_EQ(plays.size(), 1u);
}

}  // namespace
}  // namespace zemo
