/*
 * Holds the player until the drive has a usable position record or is no longer busy, or until a
 * fixed delay has passed.
 */
#include <cmath>

#include "link/link.h"
#include "playback/playback.h"

namespace zemo {

void readPosition(Player& p)
{
    for (int counter = 0; counter <= 100; ++counter) {
        readSubQ(p);
        // Zero is accepted only from the eighth read on; after 101 reads the last record stands.
        if (counter > 6 && p.s.subQ[1] == 0)
            return;
        if ((p.s.subQ[1] & 0x0F) == 1)
            return;
    }
}

void waitWhileBusy(Player& p)
{
    constexpr float markDelay = 0.2f;  // the ready mark comes 0.2 s into each second
    for (;;) {
        const double start = p.clock.secondsAtOnce();
        for (;;) {
            // After the clock falls back at midnight the absolute difference is far above 1.0, so
            // the wait ends.
            const double elapsed = std::fabs(static_cast<double>(p.clock.seconds()) - start);
            if (elapsed > static_cast<double>(markDelay) && p.s.driveBoxShown == 1)
                showReadyMark(p);
            if (elapsed >= 1.0)
                break;
        }
        readBusyStatus(p);
        if ((p.s.busyStatus & 1) == 0)
            return;
    }
}

void waitOneSecond(Player& p)
{
    const double start = p.clock.secondsAtOnce();
    p.clock.secondsPast(start, 1.0);
}

void waitResetEnd(Player& p)
{
    clearMessageField(p);
    p.screen.print("Wait Reset End", true);
    // Each calibration polls for about a second; the last one's limits stay in force.
    for (int run = 0; run < 10; ++run)
        calibrateTimeout(p);
    clearMessageField(p);
}

}  // namespace zemo
