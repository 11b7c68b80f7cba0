#pragma once

// The screen: layout, colours and palette, the big-digit readout and minute
// bar, the function-key row with its lamps, and the help, title and version.

#include <string>
#include <string_view>

#include "state/player.h"

namespace zemo {

// The six skip lamps of the function-key row.
enum class Lamp : int {
    trackBack = 0,          // F4
    minuteBack = 1,         // F5
    tenSecondsBack = 2,     // F6
    tenSecondsForward = 3,  // F7
    minuteForward = 4,      // F8
    trackForward = 5,       // F9
};

// layout.cpp
void drawStartupScreens(Player& p);
void drawMainScreen(Player& p);
void drawFrame(Player& p, int topRow, int sideRows);
void drawPanel(Player& p, int left, int top, int width);
void clearMessageRow(Player& p);
void resetDiscDisplay(Player& p);
void initPalette(Player& p);
void handleColorKey(Player& p, const std::string& key);

// readout.cpp
void refreshReadout(Player& p);
void moveMinuteMarker(Player& p);
void drawDigitPair(Player& p, int column, int tens, int units);
void drawBigDigit(Player& p, int column, int digit);
void blinkZeroReadout(Player& p);
void printDiscLength(Player& p);
void toggleRemainingTime(Player& p);

// lamps.cpp
void drawFunctionKeyRow(Player& p);
void drawButton(Player& p, int top, int left, int width);
void setLamp(Player& p, Lamp lamp, bool on);
void lightPlayLamp(Player& p);
void dimPlayLamp(Player& p);
void showChannelLetter(Player& p);
void blinkEjectLamp(Player& p);
void dimEjectLamp(Player& p);

// help.cpp
// The credit line's pieces: 1 (13 characters), 2 (3), 3 (7).
std::string_view creditPiece(int piece);
void drawHelpPage(Player& p);
void showHelpPage(Player& p);
void toggleTitle(Player& p);

}  // namespace zemo
