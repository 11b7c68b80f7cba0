#include "screen/screen.h"

namespace zemo {

void drawStartupScreens(Player& p)
{
    (void)p;
}

void drawMainScreen(Player& p)
{
    (void)p;
}

void drawFrame(Player& p, int topRow, int sideRows)
{
    (void)p;
    (void)topRow;
    (void)sideRows;
}

void drawPanel(Player& p, int left, int top, int width)
{
    (void)p;
    (void)left;
    (void)top;
    (void)width;
}

void clearMessageRow(Player& p)
{
    (void)p;
}

void resetDiscDisplay(Player& p)
{
    (void)p;
}

void initPalette(Player& p)
{
    (void)p;
}

void handleColorKey(Player& p, const std::string& key)
{
    (void)p;
    (void)key;
}

}  // namespace zemo
