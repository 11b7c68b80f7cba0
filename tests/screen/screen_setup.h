#pragma once

// Start-up values the screen draws with, as configure() leaves them, and
// small checks over cells of the screen model.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "support/fakes.h"

namespace zemo::test::screens {

inline void giveScreenStartValues(PlayerState& s)
{
    s.paperColor = 1;
    s.inkColor = 15;
    s.digitColor = 15;
    s.markerColor = 2;
    s.startPaperPalette = 17;
    s.startInkPalette = 63;
    s.paperPalette = 17;
    s.inkPalette = 63;
    s.portKnown = 1;
    s.cardAddress = 0x300;
    s.frameTop = " " + cp(218) + cp(196, 76) + cp(191) + " ";
    s.frameSide = " " + cp(179) + cp(' ', 76) + cp(179) + " ";
    s.frameBase = " " + cp(192) + cp(196, 76) + cp(217) + " ";
    giveStartTexts(s);
    s.creditText = std::string(creditPiece(1));
    s.titleText = "ZEMOTRA Compact Disc Player";
}

// A run of cells: text (code page 437 bytes) from row, column, all in one attribute.
struct CellRun {
    int row;
    int column;
    std::string text;
    int attr;
};

inline void expectRun(const TextScreen& screen, int page, const CellRun& run)
{
    std::string text;
    std::vector<int> attrs;
    for (std::size_t k = 0; k < run.text.size(); ++k) {
        const Cell& c = screen.cell(page, run.row, run.column + static_cast<int>(k));
        text.push_back(static_cast<char>(c.ch));
        attrs.push_back(c.attr);
    }
    EXPECT_EQ(text, run.text) << "row " << run.row << " from column " << run.column;
    EXPECT_EQ(attrs, std::vector<int>(run.text.size(), run.attr)) << "row " << run.row << " from column " << run.column;
}

// Runs a callback at every sleep, to look at what a timed message shows.
struct ScreenClock : FakeClock {
    std::function<void()> onSleep;
    void sleep(int n) override
    {
        if (onSleep)
            onSleep();
        FakeClock::sleep(n);
    }
};

// A test player whose clock can be watched while it sleeps.
struct ScreenPlayer : TestPlayer {
    ScreenClock watched;
    Player w{Platform{port, screen, keys, watched, speaker, env, random, program}};
    ScreenPlayer() { giveScreenStartValues(w.s); }
};

}  // namespace zemo::test::screens
