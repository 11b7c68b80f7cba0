#include <array>
#include <string_view>

#include "screen/screen.h"

namespace zemo {

namespace {

constexpr int lampRow = 19;
constexpr int lampOff = 0;
constexpr int lampOn = 10;
constexpr int buttonFace = 7;

// Where each skip lamp stands on row 19, and its symbol, in Lamp order: the
// time skips' arrows are the strings built at start-up.
struct LampPlace {
    Lamp lamp;
    int column;
    std::string_view symbol;               // when not one of the arrow strings
    std::string PlayerState::*arrows;      // the arrow string, or none
};
static constexpr std::array<LampPlace, 6> lampPlaces{{
    {Lamp::trackBack, 23, "\xB3\x11", nullptr},                       // F4: bar, left triangle
    {Lamp::minuteBack, 30, "", &PlayerState::leftArrows3},             // F5
    {Lamp::tenSecondsBack, 37, "", &PlayerState::leftArrows2},         // F6
    {Lamp::tenSecondsForward, 43, "", &PlayerState::rightArrows2},     // F7
    {Lamp::minuteForward, 49, "", &PlayerState::rightArrows3},         // F8
    {Lamp::trackForward, 57, "\x10\xB3", nullptr},                    // F9: right triangle, bar
}};
static_assert(lampPlaces.size() == 6);
static_assert([] {
    for (std::size_t k = 0; k < lampPlaces.size(); ++k)
        if (static_cast<std::size_t>(lampPlaces[k].lamp) != k)
            return false;
    return true;
}());

constexpr int ejectColumn = 6;    // F1
constexpr int playColumn = 18;    // F3
constexpr int channelColumn = 63; // F10

void writeLamp(Player& p, int column, std::string_view symbol, int colour)
{
    p.screen.setColor(colour, buttonFace);
    p.screen.locate(lampRow, column);
    p.screen.print(symbol);
}

}  // namespace

void drawFunctionKeyRow(Player& p)
{
    auto& sc = p.screen;
    // On a black paper the frame is drawn in white so that it stays visible.
    sc.setColor(p.s.paperPalette == 0 ? 7 : 0, p.s.paperColor);
    drawFrame(p, 17, 3);
    sc.setColor(7, 0);
    p.s.creditText += creditPiece(2);
    for (int row = 18; row <= 20; ++row) {
        sc.locate(row, 3);
        sc.print(cp(' ', 76));
    }
    // Twelve buttons in the groups F1-F4, F5-F6, F7-F8, F9-F12.
    int left = 4;
    for (int button = 1; button <= 12; ++button) {
        drawButton(p, 18, left, 5);
        if (button == 4 || button == 6 || button == 8)
            ++left;
        left += 6;
    }
    dimEjectLamp(p);
    // The symbols of F2, F11 and F12 never light.
    writeLamp(p, 12, cp(240), lampOff);
    writeLamp(p, 68, "\xB3\x10", lampOff);
    writeLamp(p, 75, "\x11\xB3", lampOff);
    dimPlayLamp(p);
    for (const auto& place : lampPlaces)
        setLamp(p, place.lamp, false);
    showChannelLetter(p);
}

void drawButton(Player& p, int top, int left, int width)
{
    // Half blocks give the white face half-row edges above and below.
    auto& sc = p.screen;
    sc.setColor(0, buttonFace);
    sc.locate(top + 1, left);
    sc.print(cp(' ', width));
    sc.locate(top, left);
    sc.print(cp(223, width));
    sc.locate(top + 2, left);
    sc.print(cp(220, width));
}

void setLamp(Player& p, Lamp lamp, bool on)
{
    const auto k = static_cast<std::size_t>(lamp);
    if (k >= lampPlaces.size())
        return;
    const LampPlace& place = lampPlaces[k];
    writeLamp(p, place.column, place.arrows ? std::string_view{p.s.*place.arrows} : place.symbol,
              on ? lampOn : lampOff);
}

void lightPlayLamp(Player& p)
{
    writeLamp(p, playColumn, cp(16), lampOn);
    showChannelLetter(p);
}

void dimPlayLamp(Player& p) { writeLamp(p, playColumn, cp(16), lampOff); }

void showChannelLetter(Player& p)
{
    writeLamp(p, channelColumn, "S", lampOff);
    // The end-of-disc probe (channel 3) leaves the black "S".
    static constexpr std::array<std::string_view, 3> letters{"S", "L", "R"};
    static_assert(letters.size() == 3);
    if (p.s.channel >= 0 && p.s.channel <= 2)
        writeLamp(p, channelColumn, letters[static_cast<std::size_t>(p.s.channel)], 12);
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
}

void blinkEjectLamp(Player& p)
{
    dimPlayLamp(p);
    writeLamp(p, ejectColumn, cp(127), 16 + 12);
}

void dimEjectLamp(Player& p) { writeLamp(p, ejectColumn, cp(127), lampOff); }

}  // namespace zemo
