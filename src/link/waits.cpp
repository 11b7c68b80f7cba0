#include "link/link.h"

namespace zemo {

void readPosition(Player& p)
{
    (void)p;
}

void waitWhileBusy(Player& p)
{
    (void)p;
}

void waitOneSecond(Player& p)
{
    (void)p;
}

void waitResetEnd(Player& p)
{
    (void)p;
}

}  // namespace zemo
