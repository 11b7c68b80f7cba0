#include <algorithm>
#include <array>
#include <cstdint>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "maintenance/maintenance.h"
#include "playback/playback.h"
#include "screen/screen.h"
#include "startup/startup.h"

namespace zemo {

namespace {

constexpr int messageRow = 4;
constexpr int messageColumn = 5;
constexpr int panelTop = 8;
constexpr int markRow = 10;
constexpr int smallSquare = 254;

// The drives panel's marks: what each value means and how it is drawn.
enum DriveMark : int {
    markSilent = 0,    // not answering, or not tried yet: "-"
    markEarlier = 1,   // answered before, no longer selected
    markSelected = 2,  // the selected drive, answering
    markProbing = 3,   // being probed now
};

// Foreground of the small square, by mark 1 to 3.
constexpr std::array<int, 3> markColours{
    2,   // earlier: green
    14,  // selected: yellow
    10,  // probing: light green
};
static_assert(markColours.size() == markProbing - markEarlier + 1);

constexpr int escCode = 27;
constexpr int quitCode = 81;  // "Q" only; a lower-case q does not end the prompt

void message(Player& p, const char* text)
{
    p.screen.setColor(p.s.digitColor, 0);
    p.screen.locate(messageRow, messageColumn);
    p.screen.print(text, true);
}

// The sync of a command, with a one-second rest before the sync byte and
// without the time-out report: true when the selected drive answers.
bool probeDrive(Player& p)
{
    PlayerState& s = p.s;
    setSendMode(p);
    s.linkAck = 0;
    p.port.outByte(static_cast<std::uint16_t>(s.portMap.controlPort), static_cast<std::uint8_t>(s.controlIdle));
    waitOneSecond(p);
    p.port.outByte(static_cast<std::uint16_t>(s.portMap.dataPort), 0xFF);
    sendHandshake(p);
    return s.linkAck == 1;
}

}  // namespace

void powerOnDrive(Player& p)
{
    PlayerState& s = p.s;
    s.searchPasses = 0;
    message(p, "Speed Adjustment");
    calibrateTimeout(p);
    clearMessageArea(p);
    p.screen.setColor(s.inkColor, s.paperColor);
    s.driveMarks.fill(markSilent);
    s.driveMarks[s.driveNumber] = markProbing;
    drawDrivesPanel(p);
    searchForDrive(p);
}

void searchForDrive(Player& p)
{
    PlayerState& s = p.s;
    for (;;) {
        s.timeoutCount = s.timeoutShort;
        showCheckingDrive(p);
        if (probeDrive(p)) {
            s.driveMarks[s.driveNumber] = markSelected;
            s.timeoutCount = s.timeoutNormal;
            s.searchPasses = 0;
            clearMessageArea(p);
            identifyDriveType(p);
            drawDrivesPanel(p);
            s.driveBoxShown = 0;
            drawDriveBox(p);
            checkDiscAfterPowerOn(p);
            return;
        }
        s.driveMarks[s.driveNumber] = markSilent;
        ++s.driveNumber;
        if (s.driveNumber > s.highestDriveNumber) {
            s.driveNumber = 0;
            ++s.searchPasses;
        }
        s.driveMarks[s.driveNumber] = markProbing;
        drawDrivesPanel(p);
        showCheckingDrive(p);
        computeControlBytes(p);
        // A key cuts the passes short: the prompt comes after this try.
        if (!p.keys.poll().empty())
            s.searchPasses = 3;
        if (s.searchPasses < 2)
            continue;

        message(p, "Power ON Drive & Press Key");
        waitKey(p);
        if (s.keyCode == escCode || s.keyCode == quitCode) {
            releaseLink(p);
            showSignOff(p);
        }
        clearMessageRow(p);
        s.searchPasses = 0;
        s.driveNumber = 0;
        computeControlBytes(p);
    }
}

void drawDrivesPanel(Player& p)
{
    PlayerState& s = p.s;
    if (s.repeatPanelKind != 0)
        clearRepeatPanel(p);
    p.screen.setColor(s.inkColor, s.paperColor);
    p.screen.locate(2, 43);
    p.screen.print(s.noticeText, true);

    const bool eightDrives = s.highestDriveNumber > 3;
    const int width = eightDrives ? 19 : 11;
    const int left = eightDrives ? 60 : 68;
    if (s.drivesPanelShown == 0)
        drawPanel(p, left, panelTop, width);
    p.screen.setColor(7, 0);
    if (s.drivesPanelShown == 0) {
        p.screen.locate(panelTop + 1, left);
        p.screen.print("  Drives");
        p.screen.locate(panelTop + 3, left);
        p.screen.print("  0 1 2 3", !eightDrives);
        if (eightDrives)
            p.screen.print(" 4 5 6 7", true);
        s.drivesPanelShown = 1;
    }
    // The panel has room for drive numbers 0 to 7 only.
    const int highest = std::min(s.highestDriveNumber, 7);
    for (int d = 0; d <= highest; ++d) {
        p.screen.locate(markRow, left + 2 + 2 * d);
        const int mark = s.driveMarks[d];
        if (mark >= markEarlier && mark <= markProbing) {
            p.screen.setColor(markColours[static_cast<std::size_t>(mark - markEarlier)]);
            p.screen.print(cp(smallSquare));
            p.screen.setColor(7);
        } else {
            p.screen.print("-");
        }
    }
    p.screen.setColor(s.inkColor, s.paperColor);
}

void showCheckingDrive(Player& p) { message(p, "Checking Drive"); }

void clearMessageArea(Player& p)
{
    p.screen.setColor(p.s.inkColor, 0);
    p.screen.locate(messageRow, messageColumn);
    p.screen.print(cp(' ', 16), true);
}

}  // namespace zemo
