#include "maintenance/maintenance.h"

namespace zemo {

void powerOnDrive(Player& p)
{
    (void)p;
}

void searchForDrive(Player& p)
{
    (void)p;
}

void drawDrivesPanel(Player& p)
{
    (void)p;
}

void showCheckingDrive(Player& p)
{
    (void)p;
}

void clearMessageArea(Player& p)
{
    (void)p;
}

}  // namespace zemo
