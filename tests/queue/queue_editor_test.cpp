// The queue editor's insert and delete, typed one key at a time on a 12-track disc.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/queue.h"
#include "queue/queue_fixture.h"
#include "support/fakes.h"

namespace zemo {
namespace {

class QueueEditorTest : public test::QueueFixture {
protected:
    void SetUp() override
    {
        QueueFixture::SetUp();
        s.lastTrack = 12;
    }
};

TEST_F(QueueEditorTest, InsertPutsTheNewTrackAtTheHeadAndTheOldHeadLast)
{
    struct Step {
        std::string key;
        std::vector<std::string> typed;
        std::vector<int> after;
    };
    const std::vector<Step> steps = {
        {"I", {"5"}, {5}},
        {"i", {"7"}, {7, 5}},
        {"9", {}, {9, 5, 7}},                // a digit is the first digit of the track
        {"0", {"1", "1"}, {11, 5, 7, 9}},    // "0" only opens the prompt
        {"I", {"1", "\r"}, {1, 5, 7, 9, 11}},
        {"I", {"\r"}, {1, 5, 7, 9, 11}},     // nothing typed: nothing added
        {"I", {"1", "5", "3"}, {3, 5, 7, 9, 11, 1}},  // 15 is refused, the entry starts again
    };
    for (const Step& step : steps) {
        edit(step.key, step.typed);
        EXPECT_EQ(queue(), step.after) << step.key;
        EXPECT_EQ(t.text(23, 30, 30), std::string(30, ' ')) << "the prompt goes: " << step.key;
        EXPECT_TRUE(t.keys.queue.empty());
    }
    EXPECT_EQ(t.text(8, 46, 2), " 3");
}

TEST_F(QueueEditorTest, InsertAsksAgainForATrackPastTheDisc)
{
    s.lastTrack = 5;
    edit("I", {"7", "3"});  // no track 7 on a 5-track disc
    EXPECT_EQ(queue(), (std::vector<int>{3}));
}

TEST_F(QueueEditorTest, FullQueueRefusesInsert)
{
    std::vector<int> full;
    for (int i = 1; i <= queueCapacity; ++i)
        full.push_back(i % 12 + 1);
    setQueue(full);
    edit("I", {"5"});
    EXPECT_EQ(queue(), full);
    EXPECT_EQ(s.queueCount, 99);
    EXPECT_EQ(t.text(23, 30, 13), std::string(13, ' ')) << "no prompt";
}

TEST_F(QueueEditorTest, DeleteRemovesEveryEntryOfTheTrack)
{
    struct Case {
        std::vector<int> before;
        std::vector<std::string> typed;
        std::vector<int> after;
    };
    const std::vector<Case> cases = {
        {{3, 5, 3, 4}, {"3"}, {5, 4}},
        {{3, 3, 5, 4, 3, 3}, {"3"}, {5, 4}},
        {{1, 2, 12}, {"1", "2"}, {1, 2}},
        {{1, 2, 12}, {"8"}, {1, 2, 12}},   // not queued
        {{1, 2, 12}, {"\r"}, {1, 2, 12}},  // nothing typed
        {{6}, {"6"}, {6}},                 // one entry cannot be shortened
        // Every entry held the track: the empty queue.
        {{3, 3, 3}, {"3"}, {0}},
    };
    for (const Case& c : cases) {
        setQueue(c.before);
        edit("D", c.typed);
        EXPECT_EQ(queue(), c.after);
        const std::string head = std::to_string(c.after[0]);
        if (c.after != c.before) {
            EXPECT_EQ(t.text(8, 46, 2), head.size() == 1 ? " " + head : head) << "the indicator shows the head";
        }
        EXPECT_TRUE(t.keys.queue.empty()) << "the editor drains what is left";
    }
}

}  // namespace
}  // namespace zemo
