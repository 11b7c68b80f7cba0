#include <algorithm>
#include <array>
#include <string_view>

#include "disc/records.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// Big digits, three rows of three code page 437 characters each (rows 9, 10, 11).
static constexpr std::array<std::array<std::string_view, 3>, 10> digitGlyphs{{
    {"\xDA\xC4\xBF", "\xB3 \xB3", "\xC0\xC4\xD9"},  // 0
    {" \xBF ", " \xB3 ", " \xC1 "},                  // 1
    {"\xDA\xC4\xBF", "\xDA\xC4\xD9", "\xC0\xC4\xC4"},  // 2
    {"\xDA\xC4\xBF", " \xC4\xB4", "\xC0\xC4\xD9"},   // 3
    {"\xC2 \xDA", "\xC0\xC4\xC5", "  \xC1"},         // 4
    {"\xDA\xC4 ", "\xC0\xC4\xBF", "\xC4\xC4\xD9"},   // 5
    {"\xDA\xC4 ", "\xC3\xC4\xBF", "\xC0\xC4\xD9"},   // 6
    {"\xDA\xC4\xBF", "  \xB3", "  \xC1"},            // 7
    {"\xDA\xC4\xBF", "\xC3\xC4\xB4", "\xC0\xC4\xD9"},  // 8
    {"\xDA\xC4\xBF", "\xC0\xC4\xB4", " \xC4\xD9"},   // 9
}};
static_assert(digitGlyphs.size() == 10);

// The bar cell of a minute; a minute off the bar stays on its nearest end.
int barColumn(int minute) { return std::clamp(minute + 1, 1, TextScreen::columns); }

}  // namespace

void refreshReadout(Player& p)
{
    auto& sc = p.screen;
    auto& s = p.s;
    // Control marks: row 9 the kind of block, row 11 the copy bit.
    sc.setColor(10, 0);
    const int control = s.subQ[1];
    const int bits = control & 0xD0;
    sc.locate(9, 4);
    sc.print(" ");
    sc.locate(11, 4);
    sc.print((control & 0x20) != 0 ? s.dotGlyph : " ");
    sc.locate(9, 4);
    if (bits == 0x10)
        sc.print(s.dotGlyph);  // pre-emphasis
    else if (bits == 0x40)
        sc.print("*");  // data track
    else if (bits == 0xC0)
        sc.print(cp(240));
    sc.setColor(s.digitColor);

    const SplitBcd track = splitBcd(s.subQ[2]);
    drawDigitPair(p, 5, track.tens, track.units);
    const SplitBcd index = splitBcd(s.subQ[3]);
    drawDigitPair(p, 15, index.tens, index.units);

    // The marker and positionSeconds follow the disc time whatever the digits show.
    const SplitBcd absMinute = splitBcd(s.subQ[8]);
    s.positionSeconds = absMinute.value * 60;
    s.markerMinute = std::min(absMinute.value, s.lastBarMinute);
    const SplitBcd minute = s.showTrackTime == -1 ? splitBcd(s.subQ[4]) : absMinute;
    drawDigitPair(p, 25, minute.tens, minute.units);

    const SplitBcd absSecond = splitBcd(s.subQ[9]);
    s.positionSeconds += absSecond.value;
    const SplitBcd second = s.showTrackTime == -1 ? splitBcd(s.subQ[5]) : absSecond;
    drawDigitPair(p, 35, second.tens, second.units);

    moveMinuteMarker(p);
}

void moveMinuteMarker(Player& p)
{
    auto& sc = p.screen;
    auto& s = p.s;
    sc.setColor(7, 0);
    if (s.markerShownMinute != s.markerMinute) {
        sc.locate(s.minuteBarRow, barColumn(s.markerShownMinute));
        sc.print(s.barGlyph);
    }
    sc.setColor(s.markerColor);
    sc.locate(s.minuteBarRow, barColumn(s.markerMinute));
    sc.print(s.markerGlyph);
    s.markerShownMinute = s.markerMinute;
    sc.setColor(0, s.paperColor);
}

void drawDigitPair(Player& p, int column, int tens, int units)
{
    drawBigDigit(p, column, tens);
    drawBigDigit(p, column + 4, units);
}

void drawBigDigit(Player& p, int column, int digit)
{
    // A nibble that is no decimal digit leaves the cells as they were.
    if (digit < 0 || digit > 9)
        return;
    const auto& glyph = digitGlyphs[static_cast<std::size_t>(digit)];
    for (int k = 0; k < 3; ++k) {
        p.screen.locate(9 + k, column);
        p.screen.print(glyph[static_cast<std::size_t>(k)]);
    }
}

void blinkZeroReadout(Player& p)
{
    p.screen.setColor(16 + p.s.digitColor, 0);
    for (const int column : {5, 15, 25, 35})
        drawDigitPair(p, column, 0, 0);
    p.screen.setColor(p.s.digitColor, p.s.paperColor);
}

void printDiscLength(Player& p)
{
    p.screen.locate(10, 46);
    p.screen.printNumber2(p.s.discMinutes);
    p.screen.locate(11, 46);
    p.screen.printNumber2(p.s.discSeconds);
}

void toggleRemainingTime(Player& p)
{
    // The main loop writes the remaining time on each pass while it is on.
    if (p.s.showRemaining == 0) {
        p.s.showRemaining = -1;
        return;
    }
    p.s.showRemaining = 0;
    auto& sc = p.screen;
    sc.setColor(p.s.inkColor, p.s.paperColor);
    printDiscLength(p);
    sc.locate(12, 46);
    sc.printNumber2(p.s.discFrames);
    sc.print(" Frames");
    // A frame count too wide for its field widens the line; take all of it down.
    const int written = sc.cursorRow() == 12 ? sc.cursorColumn() - 46 : 9;
    p.clock.sleep(3);
    sc.setColor(p.s.inkColor, p.s.paperColor);
    sc.locate(12, 46);
    sc.print(cp(' ', std::max(9, written)));
}

}  // namespace zemo
