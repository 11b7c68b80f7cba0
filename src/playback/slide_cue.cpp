#include "playback/playback.h"

namespace zemo {

void slideCue(Player& p)
{
    (void)p;
}

void cueAtMinute(Player& p)
{
    (void)p;
}

void playFromMinute(Player& p)
{
    (void)p;
}

}  // namespace zemo
