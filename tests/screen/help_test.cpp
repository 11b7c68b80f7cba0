/*
 * Checks the help page, the credit pieces and the title key against the exact cells, colours and
 * waits they should leave. A ScreenPlayer holds the screen, the key queue and the player state,
 * and the drawing calls take its w member. What shows only for a moment is read in the onSleep
 * hook, which runs in the middle of the call under test; the lasting result is read once the call
 * has returned.
 */
#include <gtest/gtest.h>

#include <vector>

#include "screen/screen.h"
#include "screen_setup.h"

namespace zemo::test::screens {
namespace {

TEST(ScreenHelp, KeyListFillsPageOneRowByRowWithoutScrolling)
{
    // One string for each of the 25 screen rows, so row r is rows[r - 1]. Had writing the bottom
    // rows scrolled the page, the text would stand one row higher and the comparison would fail.
    const std::vector<std::string> rows{
        "  Keys       Operating Functions",
        "",
        "  F1  E A    Eject/Accept disc",
        "  F2         Exit/Stop",
        "  F3   P     Play in active mode - Section repeat, etc.",
        "  F4  F9     Track skip reverse/forward",
        "  F5  F8     Minute skip",
        "  F6  F7     10 second skip",
        "  F10  L     Channel select (left/right/stereo)",
        "  F11  B     Begin mark for track/section repeat",
        "  F12  F     Finish mark",
        "  1-9  N     Numbered track play by Start/End numbers",
        "  CURSOR     Slidecue play with Cursor left/right/up/down",
        "  SPACEBAR   Pause/release",
        "    /        Shuffleplay",
        "    D        Drive options: 0-3/Show/Drives/Esc",
        "    Q        Quit - exit to DOS or OS/2 with drive locked",
        "  C   W      Cue to track begin/pause  Walk through tracks",
        "  G   Y      Display: Get elapsed track time/Yet time",
        "  R   S      Repeat: track/time/normal Section repeat on/normal",
        "  M   T      Manage Que/Toggle Que on/off",
        "  U I O      Unlock/Identify/Operation check of Laser",
        "  Z X V      Paper color (EGA/VGA) shift/Paper-Ink (0-63) default + Version",
        cp(' ', 13) + "Set startup Address/Drive/Paper/Ink: SET ZEMO=300 D0 P42 I63",
        "",
    };
    ScreenPlayer t;
    // With the port unknown, row 1 would also carry the address hint from column 40 on.
    t.w.s.portKnown = 1;
    drawStartupScreens(t.w);
    for (int r = 1; r <= 25; ++r) {
        const std::string& want = rows[static_cast<std::size_t>(r - 1)];
        expectRun(t.screen, 1, {r, 1, want + cp(' ', 80 - static_cast<int>(want.size())), 0x1F});
    }
}

TEST(ScreenHelp, HelpPageShowsWhileTheClockSleepsAndPageZeroStaysActive)
{
    ScreenPlayer t;
    drawStartupScreens(t.w);
    const std::string mainRow2 = t.screen.rowText(0, 2);
    int visibleDuring = -1;
    int activeDuring = -1;
    // The help page is up only while the call sleeps, so the pages are sampled here. The start
    // values of -1 are no page number, so a call that did not sleep would fail the checks.
    t.watched.onSleep = [&] {
        visibleDuring = t.screen.visiblePage();
        activeDuring = t.screen.activePage();
    };
    showHelpPage(t.w);
    EXPECT_EQ(visibleDuring, 1);
    EXPECT_EQ(activeDuring, 0);
    EXPECT_EQ(t.watched.sleeps, std::vector<int>{20});
    EXPECT_EQ(t.screen.visiblePage(), 0);
    EXPECT_EQ(t.screen.activePage(), 0);
    EXPECT_EQ(t.screen.rowText(0, 2), mainRow2);
}

TEST(ScreenHelp, CreditPiecesHaveTheirLengths)
{
    // The running sums of these lengths, 13, 16 and 23, are where the title test below cuts the
    // joined credit.
    EXPECT_EQ(creditPiece(1).size(), 13u);
    EXPECT_EQ(creditPiece(2).size(), 3u);
    EXPECT_EQ(creditPiece(3).size(), 7u);
    EXPECT_TRUE(creditPiece(0).empty());
    EXPECT_TRUE(creditPiece(4).empty());
}

TEST(ScreenTitle, TitleKeyFlashesTheNicknameOrTheCreditLine)
{
    struct Case {
        int pieces;  // how many credit pieces have been added
        std::string shown;
    };
    const std::string credit =
        std::string(creditPiece(1)) + std::string(creditPiece(2)) + std::string(creditPiece(3));
    const std::vector<Case> cases{
        {1, "The Quellarbostrine"},
        {2, "The Quellarbostrine"},  // 16 characters before the identity has been shown
        {3, credit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pieces);
        ScreenPlayer t;
        drawMainScreen(t.w);
        // Set after the draw, which itself changes creditText. Two pieces give 13 + 3 = 16
        // characters and still the nickname; the full 23 bring up the credit line.
        t.w.s.creditText = credit.substr(0, c.pieces == 1 ? 13 : (c.pieces == 2 ? 16 : 23));
        std::string row4;
        int attr = 0;
        t.watched.onSleep = [&] {
            row4 = t.text(4, 1, 80);
            attr = t.at(4, 5).attr;
        };
        toggleTitle(t.w);
        EXPECT_EQ(row4, "    " + c.shown + cp(' ', 76 - static_cast<int>(c.shown.size())));
        EXPECT_EQ(attr, 0x07);
        EXPECT_EQ(t.watched.sleeps, std::vector<int>{1});
        expectRun(t.screen, 0, {4, 1, cp(' ', 80), 0x01});
    }
}

TEST(ScreenTitle, TwoPressesRestoreTheTitleButNotTheNoticeLine)
{
    ScreenPlayer t;
    drawMainScreen(t.w);
    t.screen.setColor(15, 1);
    t.screen.locate(2, 43);
    // 36 characters from column 43 reach column 78, just short of the frame at 79.
    t.screen.print("a notice line of thirty-six letters.");

    toggleTitle(t.w);
    EXPECT_EQ(t.w.s.titleHidden, 1);
    expectRun(t.screen, 0, {2, 5, cp(' ', 32), 0x1F});
    expectRun(t.screen, 0, {2, 37, "MQ-5", 0x1F});
    expectRun(t.screen, 0, {2, 41, " ", 0x10});  // the frame's blank
    // The wipe starts one column before the notice, so column 42 turns from the frame's colours to
    // 15 on 1, while column 41 keeps 0x10.
    expectRun(t.screen, 0, {2, 42, cp(' ', 37), 0x1F});
    expectRun(t.screen, 0, {2, 79, cp(179), 0x10});

    toggleTitle(t.w);
    EXPECT_EQ(t.w.s.titleHidden, 0);
    expectRun(t.screen, 0, {2, 5, "ZEMOTRA Compact Disc Player     MQ-5", 0x1F});
    expectRun(t.screen, 0, {2, 42, cp(' ', 37), 0x1F});
}

TEST(ScreenTitle, AKeyDuringTheFlashIsSwallowedAndDimsTheDigits)
{
    struct Case {
        bool keyPressed;
        int ink;
        int digit;
    };
    for (const Case c : {Case{false, 63, 15}, Case{true, 0, 7}}) {
        SCOPED_TRACE(c.keyPressed);
        ScreenPlayer t;
        drawMainScreen(t.w);
        initPalette(t.w);
        // Queued before the call, so the key is already waiting when the flash runs. It is used up
        // there and switches the stored ink to 0 and the digits to 7.
        if (c.keyPressed)
            t.keys.queue.push_back("P");
        toggleTitle(t.w);
        EXPECT_TRUE(t.keys.queue.empty());
        EXPECT_EQ(t.w.s.inkPalette, c.ink);
        EXPECT_EQ(t.w.s.digitColor, c.digit);
        // The palette itself waits for the next colour key.
        EXPECT_EQ(t.screen.palette()[15], 63);
    }
}

}  // namespace
}  // namespace zemo::test::screens
