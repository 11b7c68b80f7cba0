#include "playback/playback.h"

namespace zemo {

void trackSkip(Player& p)
{
    (void)p;
}

void tenSecondSkip(Player& p)
{
    (void)p;
}

void minuteSkip(Player& p)
{
    (void)p;
}

void beginTimeSkip(Player& p)
{
    (void)p;
}

void playSkipTarget(Player& p)
{
    (void)p;
}

void playFromTrack(Player& p)
{
    (void)p;
}

}  // namespace zemo
