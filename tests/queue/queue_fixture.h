#pragma once

// A player whose queue the tests set and read as plain lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/queue.h"
#include "support/fakes.h"

namespace zemo::test {

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        setQueue({0});
    }

    void setQueue(const std::vector<int>& entries)
    {
        s.queueCount = static_cast<int>(entries.size());
        for (int i = 1; i <= s.queueCount; ++i)
            s.queue[i] = entries[static_cast<std::size_t>(i - 1)];
    }

    std::vector<int> queue() const
    {
        std::vector<int> v;
        for (int i = 1; i <= s.queueCount; ++i)
            v.push_back(s.queue[i]);
        return v;
    }

    // One editor key, and what is typed at its prompt.
    void edit(const std::string& key, const std::vector<std::string>& typed = {})
    {
        t.keys.queue.assign(typed.begin(), typed.end());
        s.key = key;
        queueEditorKey(t.p);
    }

    TestPlayer t;
    PlayerState& s = t.p.s;
};

}  // namespace zemo::test
