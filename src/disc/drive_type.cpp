/*
 * Reads a drive's type and revision from its identity block, prints that block, and runs the
 * dialog that switches drives. The dialog asks until a key names an acceptable number or leaves. A
 * different number becomes driveNumber, and that drive is searched for, its position record
 * checked and its type read before the box is drawn. The type sets the box's label and width, and
 * limits the numbers the next dialog accepts.
 */
#include <string>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "maintenance/maintenance.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

constexpr int escCode = 27;
// Not Esc: what the dialog leaves so that the keys after it do nothing.
constexpr int doneCode = 122;
constexpr int identTypeByte = 52;  // type in the high nibble, revision in the low

// The CDR1503S and CDR3500 only take drive numbers 0 to 3.
bool fourDriveType(int type) { return type == 3 || type == 4; }

}  // namespace

void identifyDriveType(Player& p)
{
    readDriveIdent(p);
    const int b = p.s.ident[identTypeByte];
    // A byte of 0x35 gives type 3, revision 5.
    p.s.driveType = (b & 0xF0) / 16;
    p.s.driveRevision = b & 0x0F;
}

void showIdentity(Player& p)
{
    PlayerState& s = p.s;
    p.screen.setColor(7, 0);
    // The identity block as last read, every byte as it is.
    std::string text;
    for (int k = 1; k <= DriveIdent::count; ++k)
        text += static_cast<char>(s.ident[k] & 0xFF);
    p.screen.locate(4, 3);
    p.screen.print("Type:");
    p.screen.printNumber(s.driveType);
    p.screen.print(" Rev:");
    p.screen.printNumber(s.driveRevision);
    p.screen.print(" ");
    p.screen.print(text);
    if (s.creditText.size() <= 16)
        s.creditText += creditPiece(3);
    p.clock.sleep(4);
    clearMessageRow(p);
}

void selectDriveDialog(Player& p)
{
    PlayerState& s = p.s;
    if (s.paused == 1)
        togglePause(p);
    drawDrivesPanel(p);
    // drawDriveBox returns early while this is 1, so clearing it forces a full redraw.
    s.driveBoxShown = 0;
    drawDriveBox(p);

    for (;;) {
        clearMessageField(p);
        p.screen.print("Drive Number: ");
        waitKey(p);
        uppercaseKey(p);
        if (s.keyCode != escCode) {
            p.screen.print(s.key, true);
            waitOneSecond(p);
        }
        const bool digit = s.key.size() == 1 && s.key[0] >= '0' && s.key[0] <= '7';
        if (digit) {
            s.newDriveNumber = s.key[0] - '0';
            if (s.newDriveNumber > s.highestDriveNumber)
                continue;
        } else {
            // Other keys count as Esc, but D and S are tested first and return with keyCode still
            // 27; handleDiscKeys overwrites it so the program does not end.
            s.keyCode = escCode;
        }
        clearMessageField(p);
        if (s.key == "D")
            return;  // panel and drive box stay
        if (s.key == "S") {
            clearRepeatPanelAndCaption(p);
            return;
        }
        if (s.keyCode == escCode) {
            s.keyCode = doneCode;
            clearRepeatPanelAndCaption(p);
            eraseDriveBox(p);
            return;
        }
        if (s.newDriveNumber > 3 && fourDriveType(s.driveType)) {
            p.speaker.beep();
            continue;
        }
        break;
    }

    if (s.newDriveNumber == s.driveNumber)
        return;
    s.driveMarks[s.driveNumber] = 1;
    s.driveMarks[s.newDriveNumber] = 3;
    resetDiscDisplay(p);
    s.repeatMode = 0;
    s.searchPasses = 0;
    s.driveNumber = s.newDriveNumber;
    drawDrivesPanel(p);
    // With no disc set up, drawDriveBox erases the old box first, so the new number and label get
    // drawn.
    s.discReady = 0;
    s.markerColor = 2;
    computeControlBytes(p);
    searchForDrive(p);
    checkDiscAfterPowerOn(p);
    identifyDriveType(p);
    drawDriveBox(p);
}

}  // namespace zemo
