#include "link/link.h"

namespace zemo {

void resetDrive(Player& p)
{
    (void)p;
}

void seekMsf(Player& p)
{
    (void)p;
}

void seekToLeadIn(Player& p)
{
    (void)p;
}

void stopDisc(Player& p)
{
    (void)p;
}

void pausePlay(Player& p)
{
    (void)p;
}

void ejectDisc(Player& p)
{
    (void)p;
}

void loadDisc(Player& p)
{
    (void)p;
}

void readTocBlock(Player& p)
{
    (void)p;
}

void readDriveIdent(Player& p)
{
    (void)p;
}

void readSubQ(Player& p)
{
    (void)p;
}

void readSubQInto(Player& p, SubQ& record)
{
    (void)p;
    (void)record;
}

void readDiscStatus(Player& p)
{
    (void)p;
}

void readBusyStatus(Player& p)
{
    (void)p;
}

void readLaserCheck(Player& p)
{
    (void)p;
}

void setDriveMode(Player& p)
{
    (void)p;
}

void unlockDrive(Player& p)
{
    (void)p;
}

void lockDrive(Player& p)
{
    (void)p;
}

void playFromHere(Player& p)
{
    (void)p;
}

void selectChannel(Player& p)
{
    (void)p;
}

void playMsfRange(Player& p)
{
    (void)p;
}

void playTrackRange(Player& p)
{
    (void)p;
}

void showBusyMark(Player& p)
{
    (void)p;
}

void showReadyMark(Player& p)
{
    (void)p;
}

}  // namespace zemo
