#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "maintenance/maintenance.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

constexpr int statusPlaying = 4;
constexpr int statusHolding = 8;  // paused, cued, or at the end of a play

}  // namespace

[[noreturn]] void mainLoop(Player& p)
{
    PlayerState& s = p.s;
    drawStartupScreens(p);
    detectCard(p);
    s.driveBoxShown = 0;
    powerOnDrive(p);
    setUpDisc(p);
    for (;;) {
        pollAndRefresh(p);
        if (s.discStatus != statusPlaying) {
            dimPlayLamp(p);
            if (s.discStatus != statusHolding)
                watchDisc(p);
        }
        // A drive that holds by itself has come to the end of a play: the next one starts.
        if (s.discStatus == statusHolding && s.paused == 0)
            s.key.assign(1, 'P');
        if (s.key.size() > 1)
            slideCue(p);
        if (!s.key.empty())
            dispatchKey(p);
        if (s.discReady == 0)
            setUpDisc(p);
    }
}

void pollAndRefresh(Player& p)
{
    PlayerState& s = p.s;
    for (;;) {
        readPosition(p);
        readDiscStatus(p);
        s.key = p.keys.poll();
        if (!s.key.empty() || s.discStatus != statusPlaying)
            return;
        // The readout follows the absolute second, redrawn once per new second.
        if (s.subQ[9] != s.lastShownSecond) {
            s.lastShownSecond = s.subQ[9];
            refreshReadout(p);
        }
        if (s.showRemaining == -1) {
            // Past the recorded length r is negative; both parts then round toward zero.
            const int r = s.discTotalSeconds - s.positionSeconds;
            p.screen.setColor(s.inkColor, s.paperColor);
            p.screen.locate(10, 46);
            p.screen.printNumber2(r / 60);
            p.screen.locate(11, 46);
            p.screen.printNumber2(r % 60);
        }
    }
}

}  // namespace zemo
