#include "screen/screen.h"

namespace zemo {

void refreshReadout(Player& p)
{
    (void)p;
}

void moveMinuteMarker(Player& p)
{
    (void)p;
}

void drawDigitPair(Player& p, int column, int tens, int units)
{
    (void)p;
    (void)column;
    (void)tens;
    (void)units;
}

void drawBigDigit(Player& p, int column, int digit)
{
    (void)p;
    (void)column;
    (void)digit;
}

void blinkZeroReadout(Player& p)
{
    (void)p;
}

void printDiscLength(Player& p)
{
    (void)p;
}

void toggleRemainingTime(Player& p)
{
    (void)p;
}

}  // namespace zemo
