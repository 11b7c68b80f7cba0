// The ways out: "Q" and F2 clear the screen in 7 on 0; the sign-off screen stands for twenty seconds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "startup/startup.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::TestPlayer;

// Takes each way out of the player against a fake drive and screen and checks what is left behind.
// The exits end by throwing ProgramEnd, so the screen, the cursor and the recorded port writes can
// be examined after the catch. The fixture first paints text in 15 on 1, so that a screen nobody
// cleared cannot pass for a blank one. The sign-off is also looked at halfway, from inside the
// clock's sleep, because its text is gone by the time the exception arrives.
class ExitTest : public test::DriveTest<TestPlayer> {
protected:
    void SetUp() override
    {
        t.p.s.inkColor = 15;
        t.p.s.paperColor = 1;
        t.screen.setColor(15, 1);
        t.screen.locate(2, 5);
        t.screen.print("ZEMOTRA Compact Disc Player");
    }

    // Whether every cell of the visible page is a blank of this attribute.
    bool blankIn(std::uint8_t attr) const
    {
        for (int r = 1; r <= TextScreen::rows; ++r)
            for (int c = 1; c <= TextScreen::columns; ++c) {
                const Cell& cell = t.screen.cell(t.screen.visiblePage(), r, c);
                // The attribute counts too: a blank left in 15 on 1 (0x1F) fails a check for 0x07.
                if (cell.ch != ' ' || cell.attr != attr)
                    return false;
            }
        return true;
    }

    bool releasedLink() const
    {
        // A release anywhere among the recorded writes is enough; it need not be the last one.
        for (const auto& [port, value] : t.port.writes)
            if (port == FakeDrive::base + 2 && value == controlRelease)
                return true;
        return false;
    }
};

TEST_F(ExitTest, QuitAndStopClearTheScreenInSevenOnZero)
{
    struct Case {
        const char* name;
        std::function<void(Player&)> exit;
        std::vector<std::vector<int>> commands;
    };
    const std::vector<Case> cases = {
        {"Q leaves the drive as it is", [](Player& p) { quitLeavingLocked(p); }, {}},
        {"F2 stops, sets mode 9 and unlocks", [](Player& p) { exitWithStop(p); }, {{0x12}, {0x90, 0x09}, {0xA8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework ran this only before the first case, whose exit blanked the screen;
        // without repainting, the second case could pass without clearing anything.
        SetUp();
        drive.commands.clear();
        t.port.writes.clear();
        EXPECT_THROW(c.exit(t.p), ProgramEnd);
        // The fake files a command when its answer is fetched or the next sync comes, so one sent
        // last may still be open.
        drive.flush();
        EXPECT_EQ(drive.commands, c.commands);
        EXPECT_TRUE(releasedLink());
        EXPECT_TRUE(blankIn(0x07));
        EXPECT_EQ(t.screen.cursorRow(), 1);
        EXPECT_EQ(t.screen.cursorColumn(), 1);
    }
}

// A clock that keeps what the screen showed while the sign-off waited.
struct WatchingClock : test::FakeClock {
    std::function<void()> onSleep;
    void sleep(int n) override
    {
        if (onSleep)
            onSleep();
        FakeClock::sleep(n);
    }
};

TEST_F(ExitTest, SignOffStandsTwentySecondsThenClearsInInkOnBlack)
{
    WatchingClock clock;
    // Shares the fixture's screen and port but has a state of its own, so the colours are set
    // again.
    Player p{Platform{t.port, t.screen, t.keys, clock, t.speaker, t.env, t.random, t.program}};
    p.s.inkColor = 15;
    p.s.paperColor = 1;
    std::vector<std::string> shown;
    std::uint8_t textAttr = 0;
    clock.onSleep = [&] {
        textAttr = t.at(13, 23).attr;
        for (int r = 1; r <= TextScreen::rows; ++r)
            shown.push_back(t.row(r));
    };
    EXPECT_THROW(showSignOff(p), ProgramEnd);
    EXPECT_EQ(clock.sleeps, std::vector<int>{20});
    // One sleep stores 25 rows; the indexing below relies on them, hence the assert.
    ASSERT_EQ(shown.size(), 25u);

    struct Line {
        int row;
        int column;
        std::string text;
    };
    const std::vector<Line> fixed = {
        {13, 23, "Press H for help during operation."},
        {15, 14, "Hardware Direct - PC bus to Hitachi bus CD-ROM drives."},
        {21, 6, "Enjoy..."},
    };
    for (const auto& l : fixed) {
        // Rows and columns count from 1: row 13, column 23 is shown[12] from offset 22.
        const std::string& row = shown[static_cast<std::size_t>(l.row - 1)];
        EXPECT_EQ(row.substr(static_cast<std::size_t>(l.column - 1), l.text.size()), l.text) << "row " << l.row;
        EXPECT_EQ(row.find_first_not_of(' '), static_cast<std::size_t>(l.column - 1)) << "row " << l.row;
    }
    // The maker's lines at their columns, row 11's empty line, and nothing on the other rows.
    for (const auto& [row, column] : std::vector<std::pair<int, int>>{{5, 26}, {6, 31}, {7, 26}, {8, 26}, {19, 6}})
        EXPECT_EQ(shown[static_cast<std::size_t>(row - 1)].find_first_not_of(' '), static_cast<std::size_t>(column - 1))
            << "row " << row;
    for (int row : {1, 2, 3, 4, 9, 10, 11, 12, 14, 16, 17, 18, 20, 22, 23, 24, 25})
        EXPECT_EQ(shown[static_cast<std::size_t>(row - 1)], std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(textAttr, 0x1F);  // ink on paper
    // The ink 15 stays and only the paper goes to 0, unlike the 0x07 of the other exits.
    EXPECT_TRUE(blankIn(0x0F));
}

}  // namespace
}  // namespace zemo
