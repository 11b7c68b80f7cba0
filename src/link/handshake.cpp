#include "link/link.h"

namespace zemo {

void derivePortMap(Player& p)
{
    (void)p;
}

void computeControlBytes(Player& p)
{
    (void)p;
}

void setSendMode(Player& p)
{
    (void)p;
}

void setReceiveMode(Player& p)
{
    (void)p;
}

void sendByte(Player& p, int value)
{
    (void)p;
    (void)value;
}

void sendHandshake(Player& p)
{
    (void)p;
}

void receiveByte(Player& p)
{
    (void)p;
}

void syncDrive(Player& p)
{
    (void)p;
}

void releaseLink(Player& p)
{
    (void)p;
}

void calibrateTimeout(Player& p)
{
    (void)p;
}

}  // namespace zemo
