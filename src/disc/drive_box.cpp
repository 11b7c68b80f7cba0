#include "disc/disc.h"

namespace zemo {

void drawDriveBox(Player& p)
{
    (void)p;
}

void eraseDriveBox(Player& p)
{
    (void)p;
}

void drawDiscSlotEmpty(Player& p)
{
    (void)p;
}

void drawDiscSlotLoaded(Player& p)
{
    (void)p;
}

}  // namespace zemo
