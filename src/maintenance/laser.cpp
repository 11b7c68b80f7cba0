#include "link/link.h"
#include "maintenance/maintenance.h"
#include "screen/screen.h"

namespace zemo {

namespace {

constexpr int barRow = 4;
constexpr int barLength = 80;  // one check per column, drawn from the right edge

// Answers of the laser check command.
constexpr int answerLow = 1;       // light level low
constexpr int answerStopped = 255; // the check was stopped

constexpr int glyphLow = 15;
constexpr int glyphStopped = 22;
constexpr int glyphNormal = 196;

}  // namespace

void laserCheck(Player& p)
{
    PlayerState& s = p.s;
    if (s.discStatus != 4 && s.discStatus != 8)
        return;
    // Only the drives of type 5 and above can check their laser.
    if (s.driveType < 5) {
        p.speaker.beep();
        return;
    }
    int low = 0;
    int stopped = 0;
    p.screen.setColor(11, 0);
    p.screen.locate(barRow, 3);
    p.screen.print("Light Check");
    for (int c = barLength; c >= 1; --c) {
        readLaserCheck(p);
        p.screen.locate(barRow, c);
        if (s.laserCheckResult == answerLow) {
            p.screen.print(cp(glyphLow));
            ++low;
        } else if (s.laserCheckResult == answerStopped) {
            p.screen.print(cp(glyphStopped));
            ++stopped;
        } else {
            p.screen.print(cp(glyphNormal));
        }
    }
    p.clock.sleep(1);

    clearMessageRow(p);
    p.screen.locate(barRow, 5);
    p.screen.setColor(15);
    if (stopped > 0) {
        p.screen.print("Stopped during");
        p.screen.printNumber(stopped);
        p.screen.print("checks.  ");
        p.clock.sleep(3);
    }
    if (low > 0) {
        clearMessageRow(p);
        p.screen.locate(barRow, 5);
        p.screen.setColor(15);
        p.speaker.beep();
        p.screen.print("Level low");
        p.screen.printNumber(low);
        p.screen.print("times.  Use Cleaning Disc!", true);
        p.clock.sleep(2);
    } else if (stopped < 79) {
        p.screen.print("OK", true);
    }
    p.clock.sleep(3);
    clearMessageRow(p);
}

}  // namespace zemo
