/*
 * Runs the queue operations on a bare player and reads back the list, the play range and the
 * indicator at row 8, column 46. The list counts from 1 and is valid up to queueCount; an empty
 * queue is one entry of 0, never a count of 0. Editor commands go in as keys through edit, while
 * stepping, taking the next track and the indicator are called directly. Playing and stepping both
 * turn the list, so entry 1 is the one that comes next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/records.h"
#include "queue/queue.h"
#include "queue/queue_fixture.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using QueueTest = test::QueueFixture;

// Direction +1 sends the head to the end, and -1 brings the last entry to the front. A single
// entry, including the 0 of an empty queue, stays as it is.
TEST_F(QueueTest, StepTurnsTheListAndShowsTheNewHead)
{
    struct Case {
        std::vector<int> before;
        int direction;
        std::vector<int> after;
        const char* head;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3}, +1, {2, 3, 1}, " 2"},
        {{2, 3, 1}, -1, {1, 2, 3}, " 1"},
        {{12, 4}, -1, {4, 12}, " 4"},
        {{7}, +1, {7}, " 7"},
        {{0}, -1, {0}, " 0"},
    };
    for (const Case& c : cases) {
        setQueue(c.before);
        s.queueStepDirection = c.direction;
        s.key = ".";
        stepQueue(t.p);
        EXPECT_EQ(queue(), c.after);
        EXPECT_EQ(t.text(8, 46, 2), c.head);
        EXPECT_EQ(s.key, "~") << "the step must not reach another command";
    }
}

TEST_F(QueueTest, FillsTakeTheDiscWhateverTheQueueHeld)
{
    struct Case {
        int lastTrack;
        const char* key;
        int count;
        int head;
        int tail;
    };
    const std::vector<Case> cases = {
        {12, "F", 12, 1, 12},
        {12, "R", 12, 12, 1},
        {12, "f", 12, 1, 12},  // editor keys work in either case
        {1, "R", 1, 1, 1},
        // A last track past the store (a drive's bad answer) fills the 99 entries there are.
        {165, "F", 99, 1, 99},
        {165, "R", 99, 99, 1},
        // No tracks known: the empty queue, not a count of 0.
        {0, "F", 1, 0, 0},
    };
    for (const Case& c : cases) {
        setQueue({4, 9, 4});
        s.lastTrack = c.lastTrack;
        edit(c.key);
        EXPECT_EQ(s.queueCount, c.count) << c.lastTrack << c.key;
        EXPECT_EQ(s.queue[1], c.head) << c.lastTrack << c.key;
        EXPECT_EQ(s.queue[s.queueCount], c.tail) << c.lastTrack << c.key;
        // With the right count and both ends, steps of 1 leave room for only one order: 12 entries
        // from 1 to 12 have 11 steps to cover a distance of 11.
        for (int i = 1; i < s.queueCount; ++i)
            EXPECT_EQ(std::abs(s.queue[i + 1] - s.queue[i]), 1) << "entry " << i;
    }
}

TEST_F(QueueTest, ShuffleKeepsTheSameTracks)
{
    const std::vector<std::vector<int>> cases = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {3, 3, 5, 9, 3},
    };
    for (const auto& before : cases) {
        setQueue(before);
        edit("S");
        std::vector<int> after = queue();
        EXPECT_NE(after, before) << "ten or five entries come out in another order";
        std::vector<int> sortedBefore = before;
        std::sort(sortedBefore.begin(), sortedBefore.end());
        std::sort(after.begin(), after.end());
        // Comparing sorted copies also counts duplicates, so the three entries of track 3 must all
        // survive.
        EXPECT_EQ(after, sortedBefore);
    }
    // Fewer than three entries are left as they are.
    setQueue({4, 9});
    edit("S");
    EXPECT_EQ(queue(), (std::vector<int>{4, 9}));
}

TEST(QueueShuffle, PickStaysInTheQueue)
{
    // The generator's largest value, and a value of 1 itself: both pick the last entry.
    const float top = Random::unitOf(2147483646);
    struct Case {
        float r;
        int count;
        int pick;
    };
    // The pick is a 1-based position: 0.5 of 10 is 5, which gives entry 6, and 0.99 gives 9.9, so
    // entry 10. A value of 1.0 would lead to entry 11 and has to be held at the count.
    const std::vector<Case> cases = {
        {0.0f, 10, 1}, {0.5f, 10, 6}, {0.99f, 10, 10}, {top, 10, 10}, {top, 99, 99},
        {1.0f, 10, 10}, {1.0f, 99, 99}, {1.0f, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shuffleIndex(c.r, c.count), c.pick) << c.r << " of " << c.count;
}

TEST_F(QueueTest, ClearEmptiesTheQueueAndEndsQueuedPlay)
{
    setQueue({4, 9, 2});
    s.queuePlay = 1;
    edit("c");
    EXPECT_EQ(s.queueCount, 1);
    EXPECT_EQ(s.queue[1], 0);
    EXPECT_EQ(s.queuePlay, 0);
}

TEST_F(QueueTest, NextQueuedTrackPlaysTheHeadAloneAndTurnsTheList)
{
    setQueue({4, 12});
    s.queuePlay = 1;
    struct Turn {
        int plays;
        int nextHead;
        const char* shown;
    };
    // Each turn starts from the list the previous one left, so two tracks alternate for as long as
    // queued play is on. The start and end tracks are BCD, so 12 is stored as 0x12.
    const std::vector<Turn> turns = {{4, 12, "12"}, {12, 4, " 4"}, {4, 12, "12"}, {12, 4, " 4"}};
    for (const Turn& turn : turns) {
        nextQueuedTrack(t.p);
        EXPECT_EQ(s.trackRangeFirst, turn.plays);
        EXPECT_EQ(s.playStartTrack, toBcd(turn.plays));
        EXPECT_EQ(s.playEndTrack, toBcd(turn.plays)) << "one track at a time";
        EXPECT_EQ(s.queue[1], turn.nextHead);
        EXPECT_EQ(t.text(8, 46, 2), turn.shown);
        EXPECT_EQ(s.queuePlay, 1);
    }
}

TEST_F(QueueTest, IndicatorShowsTheHeadBesideQue)
{
    setQueue({7, 5});
    s.repeatPanelKind = 1;
    showQueueIndicator(t.p);
    EXPECT_EQ(t.text(8, 46, 6), " 7 Que");
    // Column 49 is the first letter of "Que"; 0x1F is the fixture's paper 1 with ink 15.
    EXPECT_EQ(t.at(8, 49).attr, 0x1F);
    EXPECT_EQ(s.repeatPanelKind, 0) << "the indicator takes the repeat panel away";
    // With queued play off, closing the editor blanks all six cells of the indicator.
    s.queuePlay = 0;
    closeQueueEditor(t.p);
    EXPECT_EQ(t.text(8, 46, 6), "      ");
}

}  // namespace
}  // namespace zemo
