#include "screen/screen.h"

namespace zemo {

void drawFunctionKeyRow(Player& p)
{
    (void)p;
}

void drawButton(Player& p, int top, int left, int width)
{
    (void)p;
    (void)top;
    (void)left;
    (void)width;
}

void setLamp(Player& p, Lamp lamp, bool on)
{
    (void)p;
    (void)lamp;
    (void)on;
}

void lightPlayLamp(Player& p)
{
    (void)p;
}

void dimPlayLamp(Player& p)
{
    (void)p;
}

void showChannelLetter(Player& p)
{
    (void)p;
}

void blinkEjectLamp(Player& p)
{
    (void)p;
}

void dimEjectLamp(Player& p)
{
    (void)p;
}

}  // namespace zemo
