#pragma once

// Drive maintenance: power-on with the time-out calibration, the search for
// a powered drive with its drives panel, and the laser operation check.

#include "state/player.h"

namespace zemo {

// power_on.cpp
void powerOnDrive(Player& p);
void searchForDrive(Player& p);
void drawDrivesPanel(Player& p);
void showCheckingDrive(Player& p);
void clearMessageArea(Player& p);

// laser.cpp
void laserCheck(Player& p);

}  // namespace zemo
