#pragma once

// Disc data: the records' encodings, the disc-state loop, the drive box and
// the drive type with the identity display and drive selection.

#include "disc/records.h"
#include "state/player.h"

namespace zemo {

// records.cpp
void encodePlayRange(Player& p);

// disc_state.cpp
void watchDisc(Player& p);
void watchDiscKeysFirst(Player& p);
void handleDiscKeys(Player& p);
void showInsertDisc(Player& p);
void waitDiscSettle(Player& p);
void handleBadDisc(Player& p);
void unlockAndEject(Player& p);
void checkDiscAfterPowerOn(Player& p);

// drive_box.cpp
void drawDriveBox(Player& p);
void eraseDriveBox(Player& p);
void drawDiscSlotEmpty(Player& p);
void drawDiscSlotLoaded(Player& p);

// drive_type.cpp
void identifyDriveType(Player& p);
void showIdentity(Player& p);
void selectDriveDialog(Player& p);

}  // namespace zemo
