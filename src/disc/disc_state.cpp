#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "queue/queue.h"
#include "screen/screen.h"
#include "startup/startup.h"

namespace zemo {

namespace {

// Status values and bits of the drive, as the loop reads them.
enum DiscStatus : int {
    stopped = 0,         // stopped with a disc: back to the start, keep watching
    playing = 4,
    holding = 8,         // paused or cued at a position
    stoppedDone = 12,    // stopped: back to the start, then leave the loop
    checkRecord = 14,    // eject when the position record is empty
    notReadyBit = 0x20,  // in a value below 63: disc present, not ready yet
    noDiscBit = 0x40,    // in a value from 64 to 127
    firstError = 128,    // 128 to 254: disc error
    noStatus = 255,      // no valid status: read again
};

// Only values below this one carry the not-ready bit.
constexpr int plainStatusLimit = 63;

// Steps 1 and 2: the not-ready bit of the last status, and the settle wait.
void takeNotReady(Player& p)
{
    PlayerState& s = p.s;
    if (s.discStatus < plainStatusLimit)
        s.notReady = s.discStatus & notReadyBit;
    if (s.notReady != 0) {
        dimEjectLamp(p);
        if (s.driveBoxShown == 0)
            drawDriveBox(p);
        waitDiscSettle(p);
    }
}

// Back to the start of the disc, where the drive holds.
void seekDiscStart(Player& p)
{
    loadDiscRange(p);
    seekMsf(p);
    waitOneSecond(p);
}

// Steps 3 to 16; returns when the drive plays or holds, on the space bar,
// or after a stop that ends the watch. `held`, a key already read, is the
// first pass's key in place of a poll.
void watchFromKeys(Player& p, const std::string& held = {})
{
    PlayerState& s = p.s;
    for (bool first = true;; first = false) {
        if (!first)
            takeNotReady(p);
        s.key = first && !held.empty() ? held : p.keys.poll();
        // The main loop takes the space bar as the pause key.
        if (s.key == " ")
            return;
        if (!s.key.empty())
            handleDiscKeys(p);
        readDiscStatus(p);
        const int status = s.discStatus;
        if (status < plainStatusLimit) {
            s.notReady = status & notReadyBit;
            dimEjectLamp(p);
        }
        if (status == holding || status == playing)
            return;
        if (status == noStatus)
            continue;
        if (status >= firstError) {
            handleBadDisc(p);
            continue;
        }
        s.noDisc = status & noDiscBit;
        if (s.noDisc == noDiscBit)
            showInsertDisc(p);
        if (s.notReady == notReadyBit) {
            drawDiscSlotLoaded(p);
            blinkEjectLamp(p);
            waitDiscSettle(p);
        }
        if (status == checkRecord) {
            readSubQ(p);
            if (s.subQ[1] == 0)
                ejectDisc(p);
        }
        if (status == stoppedDone) {
            seekDiscStart(p);
            return;
        }
        if (status == stopped)
            seekDiscStart(p);
    }
}

}  // namespace

void watchDisc(Player& p)
{
    // The key the main loop read with the status that sent it here is this
    // loop's first key: read over by the loop's own poll, an Esc typed as the
    // disc went (or as a set-up of an empty drive ended) would be lost.
    const std::string held = p.s.key;
    takeNotReady(p);
    watchFromKeys(p, held);
}

void watchDiscKeysFirst(Player& p) { watchFromKeys(p); }

void handleDiscKeys(Player& p)
{
    PlayerState& s = p.s;
    uppercaseKey(p);
    if (s.key == "A" && s.driveType == 3) {
        readDiscStatus(p);
        if (s.discStatus < plainStatusLimit) {
            s.notReady = s.discStatus & notReadyBit;
            dimEjectLamp(p);
        }
        // 63 itself neither updates the flag nor allows the load.
        if (s.discStatus > plainStatusLimit)
            loadDisc(p);
    }
    if (s.key == "E") {
        blinkEjectLamp(p);
        resetDiscDisplay(p);
        loadDiscRange(p);
        seekMsf(p);
        unlockAndEject(p);
    }
    if (s.key == "D") {
        selectDriveDialog(p);
        // An Esc typed in the dialog must not end the program below.
        s.key.clear();
        s.keyCode = 122;
    }
    if (s.keyCode == 27) {
        unlockDrive(p);
        releaseLink(p);
        showSignOff(p);
    }
}

void showInsertDisc(Player& p)
{
    PlayerState& s = p.s;
    blinkEjectLamp(p);
    if (s.insertDiscShown == 0) {
        drawDriveBox(p);
        s.insertDiscShown = 1;
    }
    drawDiscSlotEmpty(p);
    waitOneSecond(p);
    p.screen.setColor(7, 0);
    p.screen.locate(s.driveBoxRow + 1, s.driveBoxColumn + 6);
    p.screen.print("INSERT  DISC");
    // The disc is gone: the main loop sets the next one up.
    if (s.discReady == 1)
        resetDiscDisplay(p);
    p.screen.setColor(15, 0);
    if (s.queuePlay == 1)
        toggleQueuePlay(p);
    s.markerColor = 2;
    s.paused = 0;
    s.repeatMode = 0;
    waitOneSecond(p);
    p.screen.setColor(7, 0);
}

void waitDiscSettle(Player& p)
{
    if (p.s.noDisc == 0)
        p.keys.assignFunctionKey(1, "E");
    for (int k = 0; k < 4; ++k)
        waitOneSecond(p);
}

void handleBadDisc(Player& p)
{
    PlayerState& s = p.s;
    // The first error after a disc was set up costs a reset, the next one the disc.
    if (s.badDiscCount < 1) {
        resetDrive(p);
        s.badDiscCount = 1;
        return;
    }
    unlockAndEject(p);
    clearMessageField(p);
    p.screen.print(" Bad Disc? Dirty?", true);
    p.speaker.beep();
    p.clock.sleep(5);
    waitWhileBusy(p);
    clearMessageField(p);
}

void unlockAndEject(Player& p)
{
    unlockDrive(p);
    ejectDisc(p);
}

void checkDiscAfterPowerOn(Player& p)
{
    readSubQ(p);
    for (int k = 1; k <= SubQ::count; ++k)
        if (p.s.subQ[k] != 0)
            return;
    ejectDisc(p);
    waitOneSecond(p);
}

}  // namespace zemo
