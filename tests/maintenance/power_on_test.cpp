// Power-on: the search for a powered drive, the prompt after two passes and
// the drives panel for both card sizes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_drive.h"
#include "maintenance/maintenance.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::WatchedPlayer;

// A string of one escape character, the form in which the scripted answers hold a key.
const std::string esc(1, '\x1b');

// The player at power-on, the maker's notice on a cleared screen.
struct PoweringOn : test::OnFakeDrive<WatchedPlayer> {
    PoweringOn()
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.paperPalette = 17;
        s.digitColor = 15;
        s.noticeText = "(c) the maker";
        t.screen.setColor(15, 1);
        t.screen.clear();
    }
};

// One search: which drives answer, where it starts and the highest number before it wraps to 0.
// When ends is true the answers must finish with a key that leaves the program.
struct SearchCase {
    const char* what;
    std::vector<int> powered;
    int start;
    int highest;
    std::vector<std::string> answers;  // typed at the power-on prompt
    std::vector<int> tries;         // drive numbers probed, up to the answer
    bool ends;                      // the program ends at the prompt
};

TEST(PowerOnTest, SearchCases)
{
    const SearchCase cases[] = {
        {"drive 0 answers at once", {0}, 0, 3, {}, {0}, false},
        {"only drive 2", {2}, 0, 3, {}, {0, 1, 2}, false},
        {"from the drive number of the environment", {1}, 2, 3, {}, {2, 3, 0, 1}, false},
        {"none: two passes, then Esc", {}, 0, 3, {esc}, {0, 1, 2, 3, 0, 1, 2, 3}, true},
        {"from 3: five tries before the prompt", {}, 3, 3, {"Q"}, {3, 0, 1, 2, 3}, true},
        {"eight drive numbers", {6}, 0, 7, {}, {0, 1, 2, 3, 4, 5, 6}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PoweringOn rig;
        WatchedPlayer& t = rig.t;
        FakeDrive& drive = rig.drive;
        drive.powered = {c.powered.begin(), c.powered.end()};
        drive.setIdentType(7, 1);
        drive.subQ[0] = 1;
        t.p.s.driveNumber = c.start;
        computeControlBytes(t.p);
        t.p.s.highestDriveNumber = c.highest;
        for (const auto& k : c.answers)
            t.keys.answers.push_back(k);
        if (c.ends) {
            std::string prompt;
            t.keys.onAnswer = [&] { prompt = t.text(4, 5, 26); };
            EXPECT_THROW(powerOnDrive(t.p), ProgramEnd);
            std::vector<int> tries;
            for (const auto& sync : drive.syncs)
                tries.push_back(sync.drive);
            EXPECT_EQ(tries, c.tries);
            EXPECT_EQ(prompt, "Power ON Drive & Press Key");
            EXPECT_TRUE(t.keys.answers.empty());
            continue;
        }
        powerOnDrive(t.p);
        EXPECT_EQ(drive.triesUntilAnswer(), c.tries);
        const PlayerState& s = t.p.s;
        const int found = c.tries.back();
        EXPECT_EQ(s.driveNumber, found);
        EXPECT_EQ(s.driveMarks[found], 2);
        for (const int d : c.tries) {
            if (d != found) {
                EXPECT_EQ(s.driveMarks[d], 0) << d;
            }
        }
        EXPECT_EQ(s.timeoutCount, s.timeoutNormal);
        EXPECT_EQ(s.searchPasses, 0);
        EXPECT_EQ(s.driveType, 7);
        EXPECT_EQ(s.driveRevision, 1);
        EXPECT_EQ(s.driveBoxShown, 1);
        // The message area is wiped once the drive answers.
        EXPECT_EQ(t.text(4, 5, 16), std::string(16, ' '));
    }
}

TEST(PowerOnTest, ProbesWaitWithTheShortLimitAndCommandsWithTheNormalOne)
{
    PoweringOn rig;
    WatchedPlayer& t = rig.t;
    FakeDrive& drive = rig.drive;
    drive.powered = {1};
    drive.subQ[0] = 1;
    t.p.s.highestDriveNumber = 3;
    std::vector<double> limits;
    drive.onSync = [&](const FakeDrive::Sync&) { limits.push_back(t.p.s.timeoutCount); };
    powerOnDrive(t.p);
    const PlayerState& s = t.p.s;
    ASSERT_GE(limits.size(), 3u);
    EXPECT_GT(s.timeoutShort, 0);
    EXPECT_EQ(s.timeoutNormal, 4 * s.timeoutShort);
    // Drives 0 and 1 probed with about one second, the identity read with about four.
    EXPECT_EQ(limits[0], s.timeoutShort);
    EXPECT_EQ(limits[1], s.timeoutShort);
    EXPECT_EQ(limits[2], s.timeoutNormal);
    EXPECT_EQ(s.timeoutCount, s.timeoutNormal);
}

TEST(PowerOnTest, KeyCutsThePassesShortAndAnyOtherKeyRestartsAtZero)
{
    PoweringOn rig;
    WatchedPlayer& t = rig.t;
    FakeDrive& drive = rig.drive;
    drive.powered = {1};
    t.p.s.driveNumber = 2;
    computeControlBytes(t.p);
    t.p.s.highestDriveNumber = 3;
    // "k" during the first try brings the prompt; "q" (not "Q") searches again from 0.
    t.keys.queue = {"k"};
    t.keys.answers = {"q"};
    powerOnDrive(t.p);
    EXPECT_EQ(drive.triesUntilAnswer(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(t.p.s.driveNumber, 1);
    // The old number's mark stays until the search reaches it again.
    EXPECT_EQ(t.p.s.driveMarks[3], 3);
}

TEST(PowerOnTest, PromptRepeatsUntilEscOrCapitalQ)
{
    PoweringOn rig;
    WatchedPlayer& t = rig.t;
    FakeDrive& drive = rig.drive;
    drive.powered = {};
    t.p.s.highestDriveNumber = 3;
    t.keys.answers = {"q", " ", std::string(1, '\x1b')};
    EXPECT_THROW(powerOnDrive(t.p), ProgramEnd);
    // Two passes before each of the three prompts.
    EXPECT_EQ(drive.syncs.size(), 24u);
    EXPECT_TRUE(t.keys.answers.empty());
}

// The width is 3 plus 2 for each drive, so 11 for four drives and 19 for eight. Both panels end in
// column 78, hence the different left edges.
struct PanelCase {
    int highest;
    int left;
    int width;
    std::string numbers;
};

TEST(PowerOnTest, DrivesPanelForBothCardSizes)
{
    const PanelCase cases[] = {
        {3, 68, 11, "  0 1 2 3"},
        {7, 60, 19, "  0 1 2 3 4 5 6 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highest);
        PoweringOn rig;
        WatchedPlayer& t = rig.t;
        PlayerState& s = t.p.s;
        s.highestDriveNumber = c.highest;
        for (int d = 0; d <= 7; ++d)
            s.driveMarks[d] = d % 4;
        drawDrivesPanel(t.p);
        EXPECT_EQ(s.drivesPanelShown, 1);
        EXPECT_EQ(t.text(2, 43, 13), s.noticeText);
        EXPECT_EQ(t.text(9, c.left, 8), "  Drives");
        EXPECT_EQ(t.text(11, c.left, static_cast<int>(c.numbers.size())), c.numbers);
        // The black panel: half-row edges on rows 8 and 12 over its width.
        EXPECT_EQ(t.text(8, c.left, c.width), cp(223, c.width));
        EXPECT_EQ(t.text(12, c.left, c.width), cp(220, c.width));
        EXPECT_EQ(t.at(8, c.left).attr, 0x01);
        EXPECT_EQ(t.at(8, c.left - 1).attr, 0x1F);

        struct Look {
            int ch;
            int attr;
        };
        const Look looks[] = {{'-', 0x07}, {254, 0x02}, {254, 0x0E}, {254, 0x0A}};
        for (int d = 0; d <= c.highest; ++d) {
            const Cell& cell = t.at(10, c.left + 2 + 2 * d);
            EXPECT_EQ(cell.ch, looks[d % 4].ch) << d;
            EXPECT_EQ(cell.attr, looks[d % 4].attr) << d;
            // Each mark stands over its number.
            EXPECT_EQ(t.at(11, c.left + 2 + 2 * d).ch, '0' + d);
        }
        EXPECT_EQ(t.screen.foreground(), 15);
        EXPECT_EQ(t.screen.background(), 1);

        // Drawn again, only the marks change.
        s.driveMarks[0] = 2;
        drawDrivesPanel(t.p);
        EXPECT_EQ(t.at(10, c.left + 2).attr, 0x0E);
        EXPECT_EQ(t.text(9, c.left, 8), "  Drives");
    }
}

}  // namespace
}  // namespace zemo
