#pragma once

// The drive link: the card's registers, the byte handshake, every drive
// command, the waits on the drive, card detection and the time-out prompt.

#include <array>

#include "state/player.h"

namespace zemo {

// The eight base addresses the card can be set to, in scan order.
inline constexpr std::array<int, 8> knownPortAddresses{0x300, 0x360, 0x340, 0x320, 0x260, 0x240, 0x220, 0x200};

inline constexpr int modeWordSendValue = 0x82;     // port A output, B input, C output
inline constexpr int modeWordReceiveValue = 0x92;  // port A input, B input, C output
inline constexpr int controlRelease = 0xDF;        // written once before the program exits

// handshake.cpp
void derivePortMap(Player& p);
void computeControlBytes(Player& p);
void setSendMode(Player& p);
void setReceiveMode(Player& p);
void sendByte(Player& p, int value);
void sendHandshake(Player& p);
void receiveByte(Player& p);
void syncDrive(Player& p);
void releaseLink(Player& p);
void calibrateTimeout(Player& p);

// commands.cpp
void resetDrive(Player& p);
void seekMsf(Player& p);
void seekToLeadIn(Player& p);
void stopDisc(Player& p);
void pausePlay(Player& p);
void ejectDisc(Player& p);
void loadDisc(Player& p);
void readTocBlock(Player& p);
void readDriveIdent(Player& p);
void readSubQ(Player& p);
// The readSubQ exchange into another record, without its closing sync (lead-in search).
void readSubQInto(Player& p, SubQ& record);
void readDiscStatus(Player& p);
void readBusyStatus(Player& p);
void readLaserCheck(Player& p);
void setDriveMode(Player& p);
void unlockDrive(Player& p);
void lockDrive(Player& p);
void playFromHere(Player& p);
void selectChannel(Player& p);
void playMsfRange(Player& p);
void playTrackRange(Player& p);
void showBusyMark(Player& p);
void showReadyMark(Player& p);

// waits.cpp
void readPosition(Player& p);
void waitWhileBusy(Player& p);
void waitOneSecond(Player& p);
void waitResetEnd(Player& p);

// card.cpp
void scanForCard(Player& p);
// The six probing reads at cardAddress: base+0, +8, +1, +9, +2, +10.
std::array<int, 6> readMirror(Player& p);
// The probe test on the six reads.
bool mirrorAnswers(const std::array<int, 6>& reads);
void probeCard(Player& p);
void countDrives(Player& p);
void detectCard(Player& p);
void showCardHelp(Player& p);
[[noreturn]] void reportResponseTimeout(Player& p);
void askRetry(Player& p);
void uppercaseKey(Player& p);

}  // namespace zemo
