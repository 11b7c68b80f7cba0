#include "disc/disc.h"

namespace zemo {

void identifyDriveType(Player& p)
{
    (void)p;
}

void showIdentity(Player& p)
{
    (void)p;
}

void selectDriveDialog(Player& p)
{
    (void)p;
}

}  // namespace zemo
