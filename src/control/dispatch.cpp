#include <initializer_list>
#include <string_view>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "maintenance/maintenance.h"
#include "playback/playback.h"
#include "queue/queue.h"
#include "screen/screen.h"
#include "startup/startup.h"

namespace zemo {

namespace {

bool keyIs(const PlayerState& s, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view k : keys)
        if (s.key == k)
            return true;
    return false;
}

}  // namespace

// The command keys, tested from the top. Rows that return end the dispatch;
// every other row falls through with the key as its command left it. From the
// disc keys on, the key is in upper case.
void dispatchKey(Player& p)
{
    PlayerState& s = p.s;
    // F5, F8: minute skip back or forward.
    if (keyIs(s, {"{", "}"})) {
        dimPlayLamp(p);
        minuteSkip(p);
        return;
    }
    // F6, F7: ten-second skip back or forward.
    if (keyIs(s, {"[", "]"})) {
        dimPlayLamp(p);
        tenSecondSkip(p);
        return;
    }
    // While the queue plays, these step it instead of skipping tracks (the key becomes "~").
    if (s.queuePlay == 1 && keyIs(s, {",", "<", ".", ">"}))
        queueStepKeys(p);
    // Space bar: pause or release.
    if (keyIs(s, {" "})) {
        dimPlayLamp(p);
        togglePause(p);
        drainKeys(p);
        return;
    }
    // F9: track skip forward.
    if (keyIs(s, {">", ".", "'"})) {
        s.skipStep = 1;
        trackSkip(p);
        return;
    }
    // F4: track skip back.
    if (keyIs(s, {"<", ",", ";"})) {
        s.skipStep = -1;
        trackSkip(p);
        return;
    }
    // Any key: upper case; accept, eject, drive dialog, Esc.
    handleDiscKeys(p);
    // Cue to the start of the track and hold.
    if (keyIs(s, {"C"})) {
        dimPlayLamp(p);
        cueTrackStart(p);
    }
    // F11, F12: section marks.
    if (keyIs(s, {"B"}))
        setBeginMark(p);
    if (keyIs(s, {"F"}))
        setFinishMark(p);
    // Shuffle play.
    if (keyIs(s, {"/"})) {
        dimPlayLamp(p);
        toggleQueuePlay(p);
    }
    // Walk through the tracks; a walk that ran out plays on.
    if (keyIs(s, {"W"})) {
        walkTracks(p);
        endSpecialDisplay(p);
        if (s.key.empty())
            playActive(p);
    }
    // F3: play in the active mode.
    if (keyIs(s, {"P"})) {
        playActive(p);
        drainKeys(p);
    }
    if (keyIs(s, {"R"}))
        cycleRepeatMode(p);
    if (keyIs(s, {"S"}))
        cycleSectionRepeat(p);
    // Numbered play; a digit is the first digit of the starting track.
    if (keyIs(s, {"N"}) || (s.keyCode >= '1' && s.keyCode <= '9')) {
        endSpecialDisplay(p);
        numberedPlay(p);
    }
    if (keyIs(s, {"M"}))
        manageQueue(p);
    if (keyIs(s, {"T"}))
        toggleQueuePlay(p);
    if (keyIs(s, {"I"}))
        showIdentity(p);
    if (keyIs(s, {"Y"}))
        toggleRemainingTime(p);
    if (keyIs(s, {"G"}))
        toggleTrackTime(p);
    // Paper colour shift, paper and ink defaults, version line.
    if (keyIs(s, {"Z", "X", "V"}))
        handleColorKey(p, s.key);
    // F10: stereo, left, right.
    if (keyIs(s, {"L"}))
        cycleChannel(p);
    if (keyIs(s, {"O"}))
        laserCheck(p);
    if (keyIs(s, {"U"}))
        unlockDrive(p);
    if (keyIs(s, {"!"})) {
        p.speaker.beep();
        dimPlayLamp(p);
        resetDrive(p);
    }
    // The hidden title and credit toggle.
    if (keyIs(s, {"@"}))
        toggleTitle(p);
    // Ends with the drive locked.
    if (keyIs(s, {"Q"}))
        quitLeavingLocked(p);
    // The last track, from the lead-in.
    if (keyIs(s, {"#"})) {
        dimPlayLamp(p);
        searchLeadIn(p);
    }
    if (keyIs(s, {"H", "?"}))
        showHelpPage(p);
    // F2: stop, unlock and end.
    if (keyIs(s, {"_"}))
        exitWithStop(p);
    // Every key that gets here: keys typed ahead are dropped, and the random sequence moves on.
    drainKeys(p);
    (void)p.random.next();
}

void queueStepKeys(Player& p)
{
    PlayerState& s = p.s;
    if (keyIs(s, {",", "<"})) {
        s.queueStepDirection = -1;
        dimPlayLamp(p);
        stepQueue(p);
    }
    if (keyIs(s, {".", ">"})) {
        s.queueStepDirection = 1;
        dimPlayLamp(p);
        stepQueue(p);
    }
}

}  // namespace zemo
