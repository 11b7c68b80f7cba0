#include <cstdio>

#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// A palette entry the adapter cannot set costs one beep; drawing goes on.
void setPaletteOrBeep(Player& p, int attribute, int colour)
{
    if (!p.screen.setPalette(attribute, colour))
        p.speaker.beep();
}

// The card address as the hint line shows it: upper-case hex, no leading zeros.
std::string hexAddress(int address)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(address) & 0xFFFFu);
    return text;
}

}  // namespace

void drawStartupScreens(Player& p)
{
    // The help page is drawn once, out of sight, on page 1.
    p.screen.setPages(1, 0);
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    p.screen.clear();
    drawHelpPage(p);
    if (p.s.portKnown == 0) {
        p.screen.setColor(p.s.inkColor, p.s.paperColor);
        p.screen.locate(1, 40);
        p.screen.print("Set address from DOS with: SET ZEMO=");
        p.screen.print(hexAddress(p.s.cardAddress));
    }
    p.screen.setPages(0, 0);
    drawMainScreen(p);
}

void drawMainScreen(Player& p)
{
    auto& sc = p.screen;
    sc.setColor(p.s.inkColor, p.s.paperColor);
    sc.clear();
    sc.setColor(0);
    drawFrame(p, 1, 1);
    sc.setColor(p.s.inkColor);
    sc.locate(2, 5);
    sc.print(p.s.titleText);
    sc.print("     MQ-5");
    clearMessageRow(p);
    // Lower edge of the black band: half black, half paper.
    sc.setColor(p.s.paperColor, 0);
    sc.locate(6, 1);
    sc.print(cp(220, TextScreen::columns));
    resetDiscDisplay(p);
    drawFunctionKeyRow(p);
    sc.setColor(p.s.inkColor, p.s.paperColor);
    sc.locate(7, 6);
    sc.print("Track    Index     Minute    Second");
    sc.locate(9, 49);
    sc.print("Tracks");
    sc.locate(10, 49);
    sc.print("Minutes");
    sc.locate(11, 49);
    sc.print("Seconds");
}

void drawFrame(Player& p, int topRow, int sideRows)
{
    // Whole 80-column rows, each placed at column 1 of its own row.
    auto& sc = p.screen;
    int row = topRow;
    sc.locate(row++, 1);
    sc.print(p.s.frameTop);
    for (int k = 0; k < sideRows; ++k) {
        sc.locate(row++, 1);
        sc.print(p.s.frameSide);
    }
    sc.locate(row, 1);
    sc.print(p.s.frameBase);
}

void drawPanel(Player& p, int left, int top, int width)
{
    // Half-block edges make the black body look half a row taller each way.
    auto& sc = p.screen;
    sc.setColor(p.s.paperColor, 0);
    sc.locate(top, left);
    sc.print(cp(223, width));
    for (int row = top + 1; row <= top + 3; ++row) {
        sc.locate(row, left);
        sc.print(cp(' ', width));
    }
    sc.locate(top + 4, left);
    sc.print(cp(220, width));
}

void clearMessageRow(Player& p)
{
    p.screen.setColor(p.s.paperColor, 0);
    p.screen.locate(4, 1);
    p.screen.print(cp(' ', TextScreen::columns));
}

void resetDiscDisplay(Player& p)
{
    auto& sc = p.screen;
    // The empty minute bar: every cell beyond any disc.
    sc.setColor(8, 0);
    for (int column = TextScreen::columns; column >= 1; --column) {
        sc.locate(5, column);
        sc.print(cp(254));
    }
    drawPanel(p, 3, 8, 41);
    sc.setColor(p.s.inkColor, p.s.paperColor);
    for (int row = 9; row <= 11; ++row) {
        sc.locate(row, 46);
        sc.print("  ");
    }
    p.s.badDiscCount = 0;
    p.s.discReady = 0;
    p.s.repeatMode = 0;
    clearRepeatPanelAndCaption(p);
}

void initPalette(Player& p)
{
    setPaletteOrBeep(p, p.s.inkColor, p.s.startInkPalette);
    setPaletteOrBeep(p, p.s.paperColor, p.s.startPaperPalette);
    p.s.paperPalette = p.s.startPaperPalette;
    p.s.inkPalette = p.s.startInkPalette;
}

void handleColorKey(Player& p, const std::string& key)
{
    auto& s = p.s;
    if (key == "Z") {
        if (--s.paperPalette < 0)
            s.paperPalette = 63;
    } else if (key == "X") {
        if (++s.paperPalette > 63)
            s.paperPalette = 0;
    } else if (key == "V") {
        s.paperPalette = s.startPaperPalette;
        s.inkPalette = s.startInkPalette;
        s.digitColor = 15;
    } else {
        return;
    }
    // Keep text readable on a black or a white paper.
    if (s.paperPalette == 0) {
        s.inkPalette = 63;
        s.digitColor = 15;
    }
    if (s.paperPalette == 63) {
        s.inkPalette = 0;
        s.digitColor = 7;
    }
    if (s.startInkPalette == 0)
        s.digitColor = 7;
    setPaletteOrBeep(p, s.paperColor, s.paperPalette);
    setPaletteOrBeep(p, s.inkColor, s.inkPalette);
    // The repeat panel's values are drawn in the digit colour.
    if (s.repeatPanelKind == 1) {
        drawTrackRepeatPanel(p);
        showRangeTracks(p);
    } else if (s.repeatPanelKind == 2) {
        drawSpanRepeatPanel(p);
        showMarkValues(p);
    }
    if (key == "V") {
        p.screen.setColor(7, 0);
        p.screen.locate(4, 5);
        p.screen.print("Quellarbostrine Version 20Nov93 88328 bytes");
        p.clock.sleep(4);
        clearMessageRow(p);
    }
}

}  // namespace zemo
