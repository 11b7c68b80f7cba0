// One poll of the main loop: it stays while the disc plays and no key comes,
// redraws the readout once per new second, and keeps the remaining time current.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/fake_drive.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::TestPlayer;

class MainLoopTest : public test::DriveTest<TestPlayer> {
protected:
    void SetUp() override
    {
        // Track 3 at 0:10, 5:20 on the disc.
        drive.subQ = {0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x00, 0x05, 0x20, 0x00};
        s.inkColor = 15;
        s.paperColor = 1;
        s.digitColor = 15;
        s.lastShownSecond = 0x20;  // this second is on the screen already
    }

    int statusReads() const { return drive.count(0x60); }
};

TEST_F(MainLoopTest, PollStaysWhileTheDiscPlaysAndNoKeyComes)
{
    struct Case {
        const char* name;
        std::deque<int> statuses;
        std::vector<std::string> typed;
        int passes;
        std::string key;
        int status;
    };
    const std::vector<Case> cases = {
        {"playing until the drive holds", {4, 4, 4, 8}, {}, 4, "", 8},
        {"a key ends it at once", {4}, {"r"}, 1, "r", 4},
        {"a cursor key too", {4}, {extendedKey(scan::right)}, 1, extendedKey(scan::right), 4},
        {"any status but playing", {0x40}, {}, 1, "", 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        drive.commands.clear();
        drive.statuses = c.statuses;
        t.keys.queue.assign(c.typed.begin(), c.typed.end());
        pollAndRefresh(t.p);
        EXPECT_EQ(statusReads(), c.passes);
        EXPECT_GE(drive.count(0x50), c.passes);  // the position is read first on every pass
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.discStatus, c.status);
    }
}

TEST_F(MainLoopTest, ANewSecondIsRememberedForTheNextRedraw)
{
    s.lastShownSecond = 0x19;
    drive.statuses = {4, 8};
    pollAndRefresh(t.p);
    EXPECT_EQ(s.lastShownSecond, 0x20);
}

TEST_F(MainLoopTest, RemainingTimeIsWrittenOnEveryPassAsComputed)
{
    struct Case {
        int total;
        int position;
        std::string minutes;
        std::string seconds;
    };
    const std::vector<Case> cases = {
        {45 * 60, 320, "39", "40"},
        {320 + 5, 320, " 0", " 5"},
        {255, 320, "-1", "-5"},  // past the recorded length: both round toward zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        SetUp();
        drive.statuses = {4, 8};
        s.showRemaining = -1;
        s.discTotalSeconds = c.total;
        s.positionSeconds = c.position;
        pollAndRefresh(t.p);
        EXPECT_EQ(t.text(10, 46, 2), c.minutes);
        EXPECT_EQ(t.text(11, 46, 2), c.seconds);
        EXPECT_EQ(t.at(11, 47).attr, 0x1F);
    }
}

TEST_F(MainLoopTest, DiscLengthStaysWhenRemainingTimeIsOff)
{
    t.screen.setColor(15, 1);
    t.screen.locate(10, 46);
    t.screen.print("45");
    drive.statuses = {4, 4, 8};
    s.discTotalSeconds = 100;
    s.positionSeconds = 10;
    pollAndRefresh(t.p);
    EXPECT_EQ(t.text(10, 46, 2), "45");
}

}  // namespace
}  // namespace zemo
