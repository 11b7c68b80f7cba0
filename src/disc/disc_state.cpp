#include "disc/disc.h"

namespace zemo {

void watchDisc(Player& p)
{
    (void)p;
}

void watchDiscKeysFirst(Player& p)
{
    (void)p;
}

void handleDiscKeys(Player& p)
{
    (void)p;
}

void showInsertDisc(Player& p)
{
    (void)p;
}

void waitDiscSettle(Player& p)
{
    (void)p;
}

void handleBadDisc(Player& p)
{
    (void)p;
}

void unlockAndEject(Player& p)
{
    (void)p;
}

void checkDiscAfterPowerOn(Player& p)
{
    (void)p;
}

}  // namespace zemo
