/*
 * Holds three endings of the program, none of which returns to its caller. exitWithStop gives its
 * drive orders first and then hands over to quitLeavingLocked, which releases the link and clears
 * the screen. showSignOff instead prints a table of lines and waits, with no call to the drive or
 * the link.
 */
#include <array>
#include <string_view>

#include "link/link.h"
#include "startup/startup.h"

namespace zemo {

namespace {

// The sign-off screen, line by line; each line ends where it is printed.
struct SignOffLine {
    int row;
    int column;
    std::string_view text;
};
static constexpr std::array<SignOffLine, 9> signOffLines{{
    {5, 26, "ZEMOTRA Compact Disc Player"},
    {6, 31, "for the home listener"},
    {7, 26, "Notes and questions: see the"},
    {8, 26, "papers that came with this copy."},
    {11, 6, ""},
    {13, 23, "Press H for help during operation."},
    {15, 14, "Hardware Direct - PC bus to Hitachi bus CD-ROM drives."},
    {19, 6, "Thank you for listening with ZEMOTRA."},
    {21, 6, "Enjoy..."},
}};
static_assert(signOffLines.size() == 9);

constexpr int signOffSeconds = 20;
constexpr int stopDriveMode = 9;

}  // namespace

[[noreturn]] void quitLeavingLocked(Player& p)
{
    releaseLink(p);
    p.screen.setColor(7, 0);
    p.screen.clear();
    p.program.end();
}

[[noreturn]] void exitWithStop(Player& p)
{
    stopDisc(p);
    // setDriveMode takes no mode argument, so the mode is stored in the state before the call.
    p.s.driveModeParameter = stopDriveMode;
    setDriveMode(p);
    unlockDrive(p);
    // This must stay last, as it releases the link and never comes back.
    quitLeavingLocked(p);
}

[[noreturn]] void showSignOff(Player& p)
{
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    p.screen.clear();
    for (const auto& line : signOffLines) {
        p.screen.locate(line.row, line.column);
        p.screen.print(line.text, true);
    }
    // A key ends the wait early and stays unread.
    p.clock.sleep(signOffSeconds);
    // Background 0 replaces the paper colour before the last clear.
    p.screen.setColor(p.s.inkColor, 0);
    p.screen.clear();
    p.program.end();
}

}  // namespace zemo
