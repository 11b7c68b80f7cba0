// The drive box: its body, the model label of every drive type, the disc
// slot and the F1 text that follows it.

#include <gtest/gtest.h>

#include <string>

#include "disc/disc.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::TestPlayer;

// The model must be padded to 11 characters: the label is then 19 cells, from column 7 to 25, with
// the model starting at column 10, where its colour is checked.
std::string dotted(const std::string& model) { return cp(249) + "  " + model + cp(249) + " " + cp(196) + " " + cp(196); }

// Text-mode attribute with the background in the high four bits and the ink in the low four:
// attr(10, 7) is 0x7A, light green on grey.
int attr(int fg, int bg) { return (bg << 4) | fg; }

struct DriveBoxTest : ::testing::Test {
    TestPlayer t;
    PlayerState& s = t.p.s;

    void SetUp() override
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.paperPalette = 17;
        // Below 63 drawDriveBox draws the slot loaded and assigns F1 by itself, which would
        // disturb the slot and key checks.
        s.discStatus = 64;  // no disc: the slot is left to the callers
        // The colour is set before the clear so that every cell starts as ink on paper, 0x1F; the
        // checks beyond the box's edge rely on that.
        t.screen.setColor(15, 1);
        t.screen.clear();
    }
};

struct LabelCase {
    int type;
    int revision;
    int width;
    int slotWidth;
    int labelColumn;  // 0: no label
    std::string label;
};

TEST_F(DriveBoxTest, EveryTypeGetsItsWidthAndLabel)
{
    const std::string wide3 = "CDR1503S - - -";
    const std::string wide6 = "CDR1700S - - -";
    // The wide labels start at column 9 and have dashes at 18, 20 and 22. Revision 2 of type 6
    // starts one column earlier and gains a letter, so its two dashes still fall on 18 and 20,
    // while 22 is blank.
    const LabelCase cases[] = {
        {0, 0, 26, 21, 0, ""},
        {2, 5, 26, 21, 0, ""},
        {3, 0, 27, 18, 9, wide3},
        {4, 0, 26, 21, 7, dotted("CDR3500    ")},
        {5, 0, 26, 21, 7, dotted("CDR3600    ")},
        {6, 1, 27, 18, 9, wide6},
        // Written over "CDR1700S - -": its last dash stays, the green one moves left.
        {6, 2, 27, 18, 8, "CDR1700SA - -  "},
        {7, 0, 26, 21, 7, dotted("CDR3700    ")},
        {8, 0, 26, 21, 7, dotted("CDR101A    ")},
        {9, 0, 26, 21, 7, dotted("CDR6700    ")},
        {10, 0, 26, 21, 7, dotted("  Hitachi  ")},
        {15, 3, 26, 21, 7, dotted("  Hitachi  ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " rev " + std::to_string(c.revision));
        s.driveType = c.type;
        s.driveRevision = c.revision;
        // Clearing the flag makes each pass draw a new box whatever the one before left.
        s.driveBoxShown = 0;
        drawDriveBox(t.p);
        EXPECT_EQ(s.driveBoxWidth, c.width);
        EXPECT_EQ(s.slotWidth, c.slotWidth);
        EXPECT_EQ(s.slotColumn, 6);
        EXPECT_EQ(s.driveBoxShown, 1);

        // Black edges at both ends, the grey body between them, paper beyond.
        const int right = 3 + c.width;
        for (int row = 13; row <= 16; ++row) {
            EXPECT_EQ(t.at(row, 3).attr, attr(0, 0)) << row;
            EXPECT_EQ(t.at(row, right).attr, attr(0, 0)) << row;
            // The screen is not cleared between cases, so this also checks that no old edge
            // remains: type 3 has its right edge at column 30, and type 4 after it ends at 29 and
            // needs 30 to be paper.
            EXPECT_EQ(t.at(row, right + 1).attr, attr(15, 1)) << row;
        }
        EXPECT_EQ(t.text(13, 4, c.width - 1), cp(223, c.width - 1));
        EXPECT_EQ(t.text(16, 4, c.width - 1), cp(220, c.width - 1));
        // Only the background bits are compared; the ink of this cell is left open. Column 4 is
        // body, as the slot begins at 6.
        EXPECT_EQ(t.at(14, 4).attr & 0x70, 0x70);

        if (c.labelColumn == 0) {
            EXPECT_EQ(t.text(15, 4, c.width - 1), cp(' ', c.width - 1));
            continue;
        }
        EXPECT_EQ(t.text(15, c.labelColumn, static_cast<int>(c.label.size())), c.label);
        if (c.type == 3 || c.type == 6) {
            // Brown marks above the dash at column 27.
            EXPECT_EQ(t.text(14, 26, 2), cp(223, 2));
            EXPECT_EQ(t.at(14, 26).attr, attr(6, 7));
            EXPECT_EQ(t.text(15, 27, 1), "-");
            // The light-green dash where the activity mark goes.
            EXPECT_EQ(t.at(15, 18).attr, attr(c.revision > 1 ? 10 : 0, 7));
            EXPECT_EQ(t.at(15, 20).attr, attr(0, 7));
            EXPECT_EQ(t.at(15, c.labelColumn).attr, attr(0, 7));
        } else {
            EXPECT_EQ(t.at(15, 7).attr, attr(10, 7));
            EXPECT_EQ(t.at(15, 10).attr, attr(0, 7));
        }
    }
}

TEST_F(DriveBoxTest, WideLabelEndsInLightGreenDash)
{
    s.driveType = 3;
    drawDriveBox(t.p);
    EXPECT_EQ(t.at(15, 22).attr, attr(10, 7));
    EXPECT_EQ(t.at(15, 20).attr, attr(0, 7));
}

TEST_F(DriveBoxTest, DriveNumberAboveZeroIsShown)
{
    for (const int number : {0, 1, 7}) {
        s.driveNumber = number;
        s.driveType = 7;
        s.driveBoxShown = 0;
        drawDriveBox(t.p);
        // The number takes the middle of the three cells before the label, which starts at column
        // 7, so a single digit fits. Drive 0 leaves them blank.
        EXPECT_EQ(t.text(15, 4, 3), number == 0 ? "   " : " " + std::to_string(number) + " ");
        EXPECT_EQ(t.at(15, 5).attr, attr(0, 7));
    }
}

TEST_F(DriveBoxTest, LeavesInkOnPaper)
{
    s.driveType = 5;
    drawDriveBox(t.p);
    EXPECT_EQ(t.screen.foreground(), 15);
    EXPECT_EQ(t.screen.background(), 1);
}

TEST_F(DriveBoxTest, RedrawnOnlyWhileNoDiscIsSetUp)
{
    s.driveType = 7;
    drawDriveBox(t.p);
    // A disc is set up: a shown box is left as it stands.
    s.discReady = 1;
    s.driveType = 3;
    drawDriveBox(t.p);
    EXPECT_EQ(t.text(15, 7, 1), cp(249));
    // The width follows the new type even though the old box, 26 wide, is still on the screen. The
    // width is therefore not proof of what is drawn.
    EXPECT_EQ(s.driveBoxWidth, 27);
    // No disc set up: erased and drawn afresh with the new type.
    s.discReady = 0;
    drawDriveBox(t.p);
    EXPECT_EQ(t.text(15, 9, 8), "CDR1503S");
    EXPECT_EQ(t.at(15, 30).attr, attr(0, 0));
}

TEST_F(DriveBoxTest, EraseUsesTheWidthOfTheLastDrawing)
{
    // Before the first drawing the width is 0: only columns 3 to 5 are cleared.
    t.screen.setColor(7, 0);
    t.screen.locate(13, 3);
    t.screen.print("XXXXX");
    eraseDriveBox(t.p);
    // Erasing runs from column 3 to the width plus 5, so with width 0 the last two of the five
    // letters survive.
    EXPECT_EQ(t.text(13, 3, 5), "   XX");
    EXPECT_EQ(t.at(13, 3).attr, attr(15, 1));

    s.driveType = 6;
    // A disc set up does not prevent this drawing, because no box is shown yet; the flag only
    // keeps a shown box from being redrawn.
    s.discReady = 1;
    drawDriveBox(t.p);
    eraseDriveBox(t.p);
    EXPECT_EQ(s.driveBoxShown, 0);
    // With width 27 the cleared columns run to 32, two beyond the right edge at 30.
    for (int row = 13; row <= 16; ++row)
        for (int col = 3; col <= 32; ++col)
            EXPECT_EQ(t.at(row, col), (Cell{' ', static_cast<std::uint8_t>(attr(15, 1))})) << row << "," << col;
}

struct SlotCase {
    int type;
    int paperPalette;
    bool loaded;
    int slotBackground;
    int slotForeground;  // -1: whatever was current
    std::string f1;      // "" when F1 is left alone
};

TEST_F(DriveBoxTest, SlotEmptyAndLoaded)
{
    // An empty slot gives F1 a key only on type 3, whose tray can be loaded by key; a loaded slot
    // gives it the eject key on each type here. With palette 0 the empty slot turns to background
    // 4, and the loaded one keeps the current ink.
    const SlotCase cases[] = {
        {7, 17, false, 0, -1, ""},
        {7, 0, false, 4, -1, ""},
        {3, 17, false, 0, -1, "A"},
        {6, 17, false, 0, -1, ""},
        {7, 17, true, 7, 2, "E"},
        {3, 17, true, 7, 2, "E"},
        {7, 0, true, 7, -1, "E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " palette " + std::to_string(c.paperPalette) +
                     (c.loaded ? " loaded" : " empty"));
        t.keys.assigned.clear();
        s.driveType = c.type;
        s.paperPalette = c.paperPalette;
        s.driveBoxShown = 0;
        drawDriveBox(t.p);
        // An ink that the box does not use: finding 9 in the slot shows that the call left the
        // foreground alone.
        t.screen.setColor(9, 5);
        if (c.loaded)
            drawDiscSlotLoaded(t.p);
        else
            drawDiscSlotEmpty(t.p);
        const int width = s.slotWidth;
        EXPECT_EQ(t.text(14, 6, width), c.loaded ? cp(205, width) : cp(' ', width));
        EXPECT_EQ(t.at(14, 6).attr >> 4, c.slotBackground);
        EXPECT_EQ(t.at(14, 6).attr & 15, c.slotForeground < 0 ? 9 : c.slotForeground);
        // The cell just after the slot must still be grey body, which catches a slot drawn one
        // cell too wide.
        EXPECT_EQ(t.at(14, 6 + width).ch, ' ');
        EXPECT_EQ(t.at(14, 6 + width).attr >> 4, 7);
        if (c.f1.empty()) {
            EXPECT_EQ(t.keys.assigned.count(1), 0u);
        } else {
            EXPECT_EQ(t.keys.assigned[1], c.f1);
        }
        if (c.type == 3 || c.type == 6) {
            EXPECT_EQ(t.text(15, 20, 1), "-");
            // The second dash lights up with the disc in and goes black again when the slot is
            // empty.
            EXPECT_EQ(t.at(15, 20).attr, attr(c.loaded ? 10 : 0, 7));
        }
    }
}

// The F1 key must follow the disc even with no box on the screen; just the drawing depends on the
// box.
TEST_F(DriveBoxTest, SlotIsDrawnOnlyWhileTheBoxIsShown)
{
    s.driveType = 3;
    const std::string before = t.row(14);
    drawDiscSlotEmpty(t.p);
    EXPECT_EQ(t.keys.assigned[1], "A");
    drawDiscSlotLoaded(t.p);
    EXPECT_EQ(t.keys.assigned[1], "E");
    EXPECT_EQ(t.row(14), before);
}

TEST_F(DriveBoxTest, BoxDrawsTheDiscInWhileTheStatusIsBelow63)
{
    // The values 62 and 63 pin the boundary: 62 still counts as a disc in, 63 does not.
    for (const int status : {0, 32, 62, 63, 64, 255}) {
        s.discStatus = status;
        s.driveType = 7;
        s.driveBoxShown = 0;
        t.keys.assigned.clear();
        drawDriveBox(t.p);
        const bool loaded = status < 63;
        EXPECT_EQ(t.text(14, 6, 21), loaded ? cp(205, 21) : cp(' ', 21)) << status;
        EXPECT_EQ(t.keys.assigned.count(1), loaded ? 1u : 0u) << status;
    }
}

}  // namespace
}  // namespace zemo
