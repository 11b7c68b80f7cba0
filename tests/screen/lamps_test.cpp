/*
 * Checks the row of twelve function key buttons on rows 17 to 21: its shape and frame, and the
 * lamps that light single symbols. Most tests start from KeyRow, which draws that row alone on a
 * cleared page, then switch one lamp or letter and compare cells. A lamp changes the colour of its
 * symbol and leaves the character, so the checks look at attributes as much as at text. The
 * channel letter and the play lamp are tested together to show that neither disturbs the other.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "screen/screen.h"
#include "screen_setup.h"

namespace zemo::test::screens {
namespace {

constexpr int face = 0x70;     // 0 on 7: an unlit symbol on a white button
constexpr int lit = 0x7A;      // 10 on 7
constexpr int strip = 0x07;    // blanks of the black strip

struct KeyRow : ScreenPlayer {
    KeyRow()
    {
        // The colour comes first because clear fills the page with the current colours.
        screen.setColor(15, 1);
        screen.clear();
        drawFunctionKeyRow(w);
    }
};

// Button faces by their left column, and the columns of rows 18-20 that stay black.
const std::vector<int> buttonLefts{4, 10, 16, 22, 29, 35, 42, 48, 55, 61, 67, 73};

TEST(ScreenLamps, TwelveButtonsInFourGroupsWithBlackGaps)
{
    KeyRow t;
    std::set<int> faceColumns;
    for (const int left : buttonLefts) {
        for (int c = left; c < left + 5; ++c)
            faceColumns.insert(c);
        // Code 223 is the upper half block and 220 the lower one. Drawn in 0 on 7 they leave the
        // inner halves of rows 18 and 20 white, so a button looks two text rows high.
        expectRun(t.screen, 0, {18, left, cp(223, 5), face});
        expectRun(t.screen, 0, {20, left, cp(220, 5), face});
    }
    // Twelve faces of 5 columns and these 16 gaps make 76, exactly the columns 3 to 78 inside the
    // frame.
    const std::set<int> gaps{3, 9, 15, 21, 27, 28, 34, 40, 41, 47, 53, 54, 60, 66, 72, 78};
    for (int c = 3; c <= 78; ++c) {
        SCOPED_TRACE(c);
        // Both counts are 0 or 1, so being unequal means the column is in exactly one of the two
        // sets.
        EXPECT_NE(faceColumns.count(c), gaps.count(c));
        if (gaps.count(c) != 0) {
            for (int r = 18; r <= 20; ++r)
                expectRun(t.screen, 0, {r, c, " ", strip});
        } else {
            // Only the background bits are compared, since the ink differs between symbols: the S
            // is 0x7C, the others 0x70.
            EXPECT_EQ(t.screen.cell(0, 19, c).attr & 0x70, 0x70);
        }
    }
}

TEST(ScreenLamps, SymbolsStandOnRowNineteenAllUnlitAndTheLetterS)
{
    KeyRow t;
    const std::vector<CellRun> symbols{
        {19, 4, "  " + cp(127) + "  ", face},    // F1 eject
        {19, 10, "  " + cp(240) + "  ", face},   // F2
        {19, 16, "  " + cp(16) + "  ", face},    // F3 play
        {19, 22, " " + cp(179) + cp(17) + "  ", face},
        {19, 29, " " + cp(17, 3) + " ", face},
        {19, 35, "  " + cp(17, 2) + " ", face},
        {19, 42, " " + cp(16, 2) + "  ", face},
        {19, 48, " " + cp(16, 3) + " ", face},
        {19, 55, "  " + cp(16) + cp(179) + " ", face},
        {19, 61, "  ", face}, {19, 63, "S", 0x7C}, {19, 64, "  ", face},
        {19, 67, " " + cp(179) + cp(16) + "  ", face},
        {19, 73, "  " + cp(17) + cp(179) + " ", face},
    };
    for (const auto& run : symbols)
        expectRun(t.screen, 0, run);
}

TEST(ScreenLamps, EachSkipLampLightsOnlyItsOwnCells)
{
    struct Case {
        Lamp lamp;
        int column;
        std::string symbol;
    };
    const std::vector<Case> cases{
        {Lamp::trackBack, 23, cp(179) + cp(17)},  {Lamp::minuteBack, 30, cp(17, 3)},
        {Lamp::tenSecondsBack, 37, cp(17, 2)},    {Lamp::tenSecondsForward, 43, cp(16, 2)},
        {Lamp::minuteForward, 49, cp(16, 3)},     {Lamp::trackForward, 57, cp(16) + cp(179)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        KeyRow t;
        const std::string before = t.row(19);
        setLamp(t.w, c.lamp, true);
        EXPECT_EQ(t.row(19), before);
        const int width = static_cast<int>(c.symbol.size());
        for (int column = 1; column <= 80; ++column) {
            const bool mine = column >= c.column && column < c.column + width;
            // The whole row is scanned, so a lamp that spilled onto a neighbour would show. For
            // minuteBack the lit cells are columns 30 to 32, the middle of the button at 29.
            EXPECT_EQ(t.screen.cell(0, 19, column).attr == lit, mine) << column;
        }
        setLamp(t.w, c.lamp, false);
        expectRun(t.screen, 0, {19, c.column, c.symbol, face});
    }
}

TEST(ScreenLamps, FrameIsWhiteOnlyOnABlackStartPaper)
{
    struct Case {
        int paperPalette;
        int frameAttr;
    };
    // Attribute 0x17 is 7 on 1 and 0x10 is 0 on 1. With paper palette 0 the paper itself is black,
    // and a frame in colour 0 would vanish. The value has to be set before the row is drawn, so
    // KeyRow does not fit here.
    for (const Case c : {Case{0, 0x17}, Case{17, 0x10}, Case{63, 0x10}}) {
        ScreenPlayer t;
        t.w.s.paperPalette = c.paperPalette;
        drawFunctionKeyRow(t.w);
        expectRun(t.screen, 0, {17, 2, cp(218) + cp(196, 76) + cp(191), c.frameAttr});
        expectRun(t.screen, 0, {19, 2, cp(179), c.frameAttr});
        expectRun(t.screen, 0, {21, 2, cp(192) + cp(196, 76) + cp(217), c.frameAttr});
    }
}

TEST(ScreenLamps, ChannelLetterFollowsTheChannel)
{
    struct Case {
        int channel;
        std::string letter;
        int attr;
    };
    // Channel 3 (the end-of-disc probe) and any stray value leave a black "S".
    const std::vector<Case> cases{{0, "S", 0x7C}, {1, "L", 0x7C}, {2, "R", 0x7C}, {3, "S", face}, {-4, "S", face}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        KeyRow t;
        t.w.s.channel = c.channel;
        showChannelLetter(t.w);
        expectRun(t.screen, 0, {19, 63, c.letter, c.attr});
        expectRun(t.screen, 0, {19, 18, cp(16), face});  // the play lamp is not touched
        // Callers go on printing in 15 on 1, so the letter and lamp calls must put these colours
        // back.
        EXPECT_EQ(t.screen.foreground(), 15);
        EXPECT_EQ(t.screen.background(), 1);
        lightPlayLamp(t.w);
        expectRun(t.screen, 0, {19, 18, cp(16), lit});
        expectRun(t.screen, 0, {19, 63, c.letter, c.attr});
        EXPECT_EQ(t.screen.foreground(), 15);
    }
}

TEST(ScreenLamps, EjectLampBlinksRedAfterPuttingThePlayLampOut)
{
    KeyRow t;
    lightPlayLamp(t.w);
    blinkEjectLamp(t.w);
    expectRun(t.screen, 0, {19, 18, cp(16), face});
    // Bit 0x80 is the blink bit, on top of ink 12 on the white button.
    expectRun(t.screen, 0, {19, 6, cp(127), 0x80 | 0x7C});
    dimEjectLamp(t.w);
    expectRun(t.screen, 0, {19, 6, cp(127), face});
    // Lit again first, because the blinking eject lamp had already put it out and the dimming
    // would prove nothing.
    lightPlayLamp(t.w);
    dimPlayLamp(t.w);
    expectRun(t.screen, 0, {19, 18, cp(16), face});
}

TEST(ScreenLamps, DrawingTheRowAddsTheSecondCreditPiece)
{
    KeyRow t;
    EXPECT_EQ(t.w.s.creditText, std::string(creditPiece(1)) + std::string(creditPiece(2)));
    EXPECT_EQ(t.w.s.creditText.size(), 16u);
}

}  // namespace
}  // namespace zemo::test::screens
