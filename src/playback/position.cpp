#include "playback/playback.h"

namespace zemo {

void loadDiscRange(Player& p)
{
    (void)p;
}

void readDiscLength(Player& p)
{
    (void)p;
}

void lastTrackFromToc(Player& p)
{
    (void)p;
}

bool waitUntilIdle(Player& p)
{
    (void)p;
    return false;
}

void searchLeadIn(Player& p)
{
    (void)p;
}

void probeLastTrack(Player& p)
{
    (void)p;
}

Msf trackStartPosition(const Player& p)
{
    (void)p;
    return {};
}

void stepSkipTarget(Player& p, SkipRule rule)
{
    (void)p;
    (void)rule;
}

void stepTrackNumber(Player& p)
{
    (void)p;
}

}  // namespace zemo
