#include "maintenance/maintenance.h"

namespace zemo {

void laserCheck(Player& p)
{
    (void)p;
}

}  // namespace zemo
