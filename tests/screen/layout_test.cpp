/*
 * Checks where the main screen, panels and help page place their cells, how a disc's traces are
 * wiped, and how the paper and ink colours are kept. Layout tests list expected runs of text with
 * one attribute each and compare them cell by cell on page 0 or 1. Reset and clearing tests first
 * dirty the cells and state, so a call that did nothing would fail. Palette tests follow two
 * values together: the number in the player state and palette slots 1 (paper) and 15 (ink).
 */
#include <gtest/gtest.h>

#include <vector>

#include "screen/screen.h"
#include "screen_setup.h"

namespace zemo::test::screens {
namespace {

constexpr int paperInk = 0x1F;    // 15 on 1
constexpr int frameOnPaper = 0x10;  // 0 on 1
constexpr int band = 0x01;        // 1 on 0: blanks and half blocks of the black band and panels

// Expected runs of a single-line frame in columns 2 to 79, with a blank on either side. It covers
// sides + 2 rows: frameRows(17, 3) has its top at row 17, side bars on 18 to 20 and its bottom at
// 21. Side rows list only columns 1, 2, 79 and 80, so whatever stands inside the frame is left to
// other runs.
std::vector<CellRun> frameRows(int top, int sides)
{
    std::vector<CellRun> runs{{top, 1, " " + cp(218) + cp(196, 76) + cp(191) + " ", frameOnPaper}};
    for (int k = 1; k <= sides; ++k) {
        runs.push_back({top + k, 1, " " + cp(179), frameOnPaper});
        runs.push_back({top + k, 79, cp(179) + " ", frameOnPaper});
    }
    runs.push_back({top + sides + 1, 1, " " + cp(192) + cp(196, 76) + cp(217) + " ", frameOnPaper});
    return runs;
}

TEST(ScreenLayout, MainScreenMapCellByCell)
{
    ScreenPlayer t;
    drawMainScreen(t.w);

    std::vector<CellRun> map = frameRows(1, 1);
    // The runs of a row follow on from each other: row 8 has 2 + 41 + 37 = 80 columns. Half blocks
    // in colour 1 on 0 shape the black areas: 223 on row 8 keeps the upper half in paper colour,
    // and 220 on rows 6 and 12 the lower half, so the black begins or ends in mid-row.
    const std::vector<CellRun> rest{
        {2, 3, "  ", frameOnPaper},
        {2, 5, "ZEMOTRA Compact Disc Player     MQ-5", paperInk},
        {2, 41, "  ", frameOnPaper},
        {2, 43, cp(' ', 36), paperInk},  // the notice line's place, empty
        {4, 1, cp(' ', 80), band},
        {5, 1, cp(254, 80), 0x08},  // empty minute bar
        {6, 1, cp(220, 80), band},
        {7, 1, cp(' ', 5), paperInk},
        {7, 6, "Track    Index     Minute    Second", paperInk},
        {7, 41, cp(' ', 40), paperInk},
        {8, 1, "  ", paperInk},
        {8, 3, cp(223, 41), band},
        {8, 44, cp(' ', 37), paperInk},
        {9, 3, cp(' ', 41), band},
        {10, 3, cp(' ', 41), band},
        {11, 3, cp(' ', 41), band},
        {9, 44, cp(' ', 5) + "Tracks" + cp(' ', 26), paperInk},
        {10, 44, cp(' ', 5) + "Minutes" + cp(' ', 25), paperInk},
        {11, 44, cp(' ', 5) + "Seconds" + cp(' ', 25), paperInk},
        {12, 3, cp(220, 41), band},
        {12, 44, cp(' ', 37), paperInk},
        {13, 1, cp(' ', 80), paperInk},
        {16, 1, cp(' ', 80), paperInk},
        {18, 3, " ", 0x07},
        {18, 4, cp(223, 5), 0x70},
        {19, 78, " ", 0x07},
        {22, 1, cp(' ', 80), paperInk},
        {24, 1, cp(' ', 80), paperInk},
        {25, 1, cp(' ', 80), paperInk},
    };
    map.insert(map.end(), rest.begin(), rest.end());
    const std::vector<CellRun> keyFrame = frameRows(17, 3);
    map.insert(map.end(), keyFrame.begin(), keyFrame.end());
    for (const auto& run : map)
        expectRun(t.screen, 0, run);
}

TEST(ScreenLayout, StartupScreensPutTheHelpPageOnPageOneAndTheHintWhenTheAddressIsUnknown)
{
    // The hint's 36 characters, three address digits and two blanks fill the 41 columns from 40 to
    // 80. The address appears in hexadecimal without a prefix, so 0x220 reads "220".
    const std::string hint = "Set address from DOS with: SET ZEMO=";
    struct Case {
        int portKnown;
        int cardAddress;
        std::string row1Tail;  // columns 40-80 of the help page's row 1
    };
    const std::vector<Case> cases{
        {1, 0x300, cp(' ', 41)},
        {0, 0x300, hint + "300" + "  "},
        {0, 0x220, hint + "220" + "  "},
        {0, 0x360, hint + "360" + "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row1Tail);
        ScreenPlayer t;
        // Both values must be in place before the draw, which decides then whether row 1 gets the
        // hint.
        t.w.s.portKnown = c.portKnown;
        t.w.s.cardAddress = c.cardAddress;
        drawStartupScreens(t.w);
        EXPECT_EQ(t.screen.activePage(), 0);
        EXPECT_EQ(t.screen.visiblePage(), 0);
        expectRun(t.screen, 1, {1, 1, "  Keys       Operating Functions", paperInk});
        expectRun(t.screen, 1, {1, 40, c.row1Tail, paperInk});
        expectRun(t.screen, 0, {2, 5, "ZEMOTRA Compact Disc Player     MQ-5", paperInk});
        expectRun(t.screen, 1, {25, 1, cp(' ', 80), paperInk});
    }
}

TEST(ScreenLayout, PanelHasHalfBlockEdgesAndTouchesNothingBeside)
{
    ScreenPlayer t;
    t.screen.setColor(15, 1);
    t.screen.clear();
    // The arguments are left column, top row and width: columns 57 to 78, rows 8 to 12. The
    // cleared page gives the cells around it a known 0x1F, so one column or row too many would
    // show.
    drawPanel(t.w, 57, 8, 22);
    const std::vector<CellRun> runs{
        {8, 56, " ", paperInk}, {8, 57, cp(223, 22), band}, {8, 79, " ", paperInk},
        {9, 57, cp(' ', 22), band}, {11, 57, cp(' ', 22), band},
        {12, 56, " ", paperInk}, {12, 57, cp(220, 22), band}, {12, 79, " ", paperInk},
        {7, 57, cp(' ', 22), paperInk}, {13, 57, cp(' ', 22), paperInk},
    };
    for (const auto& run : runs)
        expectRun(t.screen, 0, run);
}

TEST(ScreenLayout, ClearMessageRowBlanksRowFourAndLeavesOneOnBlack)
{
    ScreenPlayer t;
    drawMainScreen(t.w);
    // The colour differs from the one expected afterwards, so the call has to set 1 on 0 itself.
    t.screen.setColor(7, 0);
    t.screen.locate(4, 5);
    t.screen.print("Insert Disc");
    clearMessageRow(t.w);
    expectRun(t.screen, 0, {4, 1, cp(' ', 80), band});
    EXPECT_EQ(t.screen.foreground(), 1);
    EXPECT_EQ(t.screen.background(), 0);
}

TEST(ScreenLayout, ResetDiscDisplayEmptiesBarPanelAndNumbersAndClearsDiscFlags)
{
    ScreenPlayer t;
    drawMainScreen(t.w);
    auto& s = t.w.s;
    // Minutes count from 0, so a last minute of 40 lights 41 cells of the bar, and the marker for
    // minute 12 stands in column 13.
    s.lastBarMinute = 40;
    s.markerMinute = 12;
    t.screen.setColor(7, 0);
    t.screen.locate(5, 1);
    t.screen.print(cp(254, 41));
    moveMinuteMarker(t.w);
    t.screen.setColor(15, 0);
    drawDigitPair(t.w, 5, 1, 2);
    t.screen.setColor(15, 1);
    t.screen.locate(9, 46);
    t.screen.printNumber2(12);
    // All four start nonzero, so the zeros expected below must come from the reset.
    s.badDiscCount = 1;
    s.discReady = 1;
    s.repeatMode = 2;
    s.repeatPanelKind = 2;

    resetDiscDisplay(t.w);
    expectRun(t.screen, 0, {5, 1, cp(254, 80), 0x08});
    expectRun(t.screen, 0, {9, 3, cp(' ', 41), band});
    expectRun(t.screen, 0, {9, 46, "  ", paperInk});
    EXPECT_EQ(s.badDiscCount, 0);
    EXPECT_EQ(s.discReady, 0);
    EXPECT_EQ(s.repeatMode, 0);
    EXPECT_EQ(s.repeatPanelKind, 0);
}

TEST(ScreenPalette, InitPaletteAppliesTheStartValuesWithoutTheColourKeyRules)
{
    struct Case {
        int paper;
        int ink;
    };
    // The last two pairs are ones the colour keys would not keep: stepping to paper 0 brings ink
    // 63, and paper 63 brings ink 0 and digits 7. At startup both values are taken as given and
    // the digits stay 15.
    for (const Case c : {Case{17, 63}, Case{42, 20}, Case{0, 20}, Case{63, 5}}) {
        SCOPED_TRACE(testing::Message() << c.paper << "/" << c.ink);
        ScreenPlayer t;
        t.w.s.startPaperPalette = c.paper;
        t.w.s.startInkPalette = c.ink;
        initPalette(t.w);
        EXPECT_EQ(t.screen.palette()[1], c.paper);
        EXPECT_EQ(t.screen.palette()[15], c.ink);
        EXPECT_EQ(t.w.s.paperPalette, c.paper);
        EXPECT_EQ(t.w.s.inkPalette, c.ink);
        EXPECT_EQ(t.w.s.digitColor, 15);
        EXPECT_EQ(t.speaker.beeps, 0);
        // Every other attribute keeps its standard look.
        EXPECT_EQ(t.screen.palette()[0], TextScreen::defaultPalette[0]);
        EXPECT_EQ(t.screen.palette()[7], TextScreen::defaultPalette[7]);
    }
}

TEST(ScreenPalette, ColourKeysWrapThePaperAndKeepTextReadable)
{
    struct Case {
        int startPaper, startInk;
        int paper, ink, digit;
        const char* key;
        int wantPaper, wantInk, wantDigit;
    };
    // Z steps the paper down, X up, and V returns to the start values. Arriving at paper 63 sets
    // ink 0 and digits 7, and arriving at 0 sets ink 63; other steps keep the ink. A start ink of
    // 0 forces digits 7 whatever the paper.
    const std::vector<Case> cases{
        {17, 63, 0, 63, 15, "Z", 63, 0, 7},     // below 0 wraps to white paper
        {17, 63, 63, 0, 7, "X", 0, 63, 15},     // above 63 wraps to black paper
        {17, 63, 17, 63, 15, "Z", 16, 63, 15},  // plain step
        {17, 63, 17, 63, 15, "X", 18, 63, 15},
        {17, 63, 63, 0, 7, "Z", 62, 0, 7},      // leaving 63 keeps ink 0
        {17, 63, 0, 63, 15, "X", 1, 63, 15},    // leaving 0 keeps ink 63
        {42, 20, 63, 0, 7, "V", 42, 20, 15},    // back to the start values
        {63, 20, 10, 63, 15, "V", 63, 0, 7},    // a white start paper still takes ink 0
        {17, 0, 1, 0, 15, "Z", 0, 63, 7},       // a start ink of 0 keeps digits 7, even on black paper
        {17, 0, 5, 0, 15, "X", 6, 0, 7},
        {17, 0, 30, 63, 15, "V", 17, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " from paper " << c.paper << " start ink " << c.startInk);
        ScreenPlayer t;
        auto& s = t.w.s;
        s.startPaperPalette = c.startPaper;
        s.startInkPalette = c.startInk;
        // Only the state is planted, not the palette. The same fresh screen must end with 0 in
        // slot 15 for some cases and 63 for others, so the key has to write the slot even when the
        // ink number stays the same.
        s.paperPalette = c.paper;
        s.inkPalette = c.ink;
        s.digitColor = c.digit;
        handleColorKey(t.w, c.key);
        EXPECT_EQ(s.paperPalette, c.wantPaper);
        EXPECT_EQ(s.inkPalette, c.wantInk);
        EXPECT_EQ(s.digitColor, c.wantDigit);
        EXPECT_EQ(t.screen.palette()[1], c.wantPaper);
        EXPECT_EQ(t.screen.palette()[15], c.wantInk);
        EXPECT_EQ(t.speaker.beeps, 0);
    }
}

TEST(ScreenPalette, EveryFailingPaletteCallBeepsOnceAndTheValuesStillChange)
{
    ScreenPlayer t;
    drawMainScreen(t.w);
    t.screen.setPaletteAvailable(false);
    initPalette(t.w);
    // Paper and ink are separate palette calls, so each action adds two beeps: 2 after the start,
    // 4 after Z, 8 after two X and 10 after V. Meanwhile the paper goes 17, 16, 17, 18 and back to
    // 17.
    EXPECT_EQ(t.speaker.beeps, 2);
    handleColorKey(t.w, "Z");
    EXPECT_EQ(t.speaker.beeps, 4);
    EXPECT_EQ(t.w.s.paperPalette, 16);
    handleColorKey(t.w, "X");
    handleColorKey(t.w, "X");
    EXPECT_EQ(t.speaker.beeps, 8);
    EXPECT_EQ(t.w.s.paperPalette, 18);

    std::string shown;
    t.watched.onSleep = [&] { shown = t.text(4, 1, 80); };
    handleColorKey(t.w, "V");
    EXPECT_EQ(t.speaker.beeps, 10);
    EXPECT_EQ(t.w.s.paperPalette, 17);
    // Four blanks, the 43 characters of the version line and 33 blanks make up the full row of 80.
    EXPECT_EQ(shown, "    Quellarbostrine Version 20Nov93 88328 bytes" + cp(' ', 33));
    EXPECT_EQ(t.screen.palette(), TextScreen::defaultPalette);
}

TEST(ScreenPalette, VersionLineShowsForFourSecondsOnlyForV)
{
    ScreenPlayer t;
    drawMainScreen(t.w);
    std::vector<std::string> shown;
    t.watched.onSleep = [&] { shown.push_back(t.text(4, 5, 43)); };
    handleColorKey(t.w, "Z");
    EXPECT_TRUE(shown.empty());
    handleColorKey(t.w, "V");
    // Stops the test here if nothing was captured, because shown[0] is read next.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Quellarbostrine Version 20Nov93 88328 bytes");
    EXPECT_EQ(t.watched.sleeps, std::vector<int>{4});
    expectRun(t.screen, 0, {4, 1, cp(' ', 80), band});
}

}  // namespace
}  // namespace zemo::test::screens
