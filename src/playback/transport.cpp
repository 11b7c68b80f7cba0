#include "playback/playback.h"

namespace zemo {

void setUpDisc(Player& p)
{
    (void)p;
}

void showDiscSummary(Player& p)
{
    (void)p;
}

void resumeAfterSetUp(Player& p)
{
    (void)p;
}

void playActive(Player& p)
{
    (void)p;
}

void togglePause(Player& p)
{
    (void)p;
}

void cueTrackStart(Player& p)
{
    (void)p;
}

void cycleChannel(Player& p)
{
    (void)p;
}

void toggleTrackTime(Player& p)
{
    (void)p;
}

void walkTracks(Player& p)
{
    (void)p;
}

void followWalkTrack(Player& p)
{
    (void)p;
}

void enterPause(Player& p)
{
    (void)p;
}

void drawPausePanel(Player& p)
{
    (void)p;
}

void clearPausePanel(Player& p)
{
    (void)p;
}

void endPauseDisplay(Player& p)
{
    (void)p;
}

void endSpecialDisplay(Player& p)
{
    (void)p;
}

void drainKeys(Player& p)
{
    (void)p;
}

}  // namespace zemo
