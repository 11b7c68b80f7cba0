/*
 * Takes a disc from loading to playback and carries out the play, pause, cue, channel and
 * track-walk commands. setUpDisc must have found the last track and length before the disc can
 * play, so playActive runs it whenever discReady is 0. The commands share playRange, whose entries
 * 1 to 3 are the start and 4 to 6 the end, and a pause parks its resume point there. The paused,
 * repeatMode and queuePlay flags decide what the next play command does and which marker colour is
 * shown.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "queue/queue.h"
#include "screen/screen.h"
#include "startup/startup.h"

namespace zemo {

namespace {

constexpr int statusPlaying = 4;
constexpr int typeCdr1503s = 3;  // no channel command: a new play carries the channel
constexpr int typeCdr3600 = 5;   // a whole-disc start is sent twice
constexpr int lastBarColumnMinute = 79;  // the bar has 80 cells, minutes 0 to 79
constexpr int barRow = 5;

// Marker colours of the play modes.
constexpr int markerNormal = 2;
constexpr int markerWalk = 9;
constexpr int markerSpanRepeat = 11;
constexpr int markerTrackRepeat = 13;

void putAt(Player& p, int row, int column, const std::string& text)
{
    p.screen.locate(row, column);
    p.screen.print(text);
}

void inkOnPaper(Player& p) { p.screen.setColor(p.s.inkColor, p.s.paperColor); }

// The start of playRange at the absolute position of SubQ.
void startAtPosition(PlayerState& s)
{
    for (int k = 1; k <= 3; ++k)
        s.playRange[k] = s.subQ[k + 7];
}

void drawDiscBar(Player& p)
{
    PlayerState& s = p.s;
    // A disc of 62 minutes lights columns 1 to 63; length 0 still lights column 1, and longer
    // discs stop at column 80.
    s.lastBarMinute = std::clamp(s.discMinutes, 0, lastBarColumnMinute);
    p.screen.setColor(7, 0);
    // Column n stands for minute n - 1 of the disc.
    for (int column = 1; column <= s.lastBarMinute + 1; ++column)
        putAt(p, barRow, column, cp(254));
}

}  // namespace

void setUpDisc(Player& p)
{
    PlayerState& s = p.s;
    watchDiscKeysFirst(p);
    // The disc may already be ready once the keys have been watched, and then nothing below may
    // reset it.
    if (s.discReady == 1)
        return;
    if (s.driveBoxShown == 0)
        drawDriveBox(p);
    s.insertDiscShown = 0;
    drawDiscSlotLoaded(p);
    s.repeatMode = 0;
    lockDrive(p);
    s.driveModeParameter = 0;
    setDriveMode(p);
    resetDiscRange(p);
    loadDiscRange(p);
    resetSectionMarks(p);
    // This also sets discReady to 0, so the disc counts as ready only after one of the two routes
    // below sets it again.
    resetDiscDisplay(p);
    // An empty queue holds one entry of 0.
    s.queueCount = 1;
    s.queue[1] = 0;
    s.queuePlay = 0;
    s.markerShownMinute = 0;
    s.paused = 0;
    s.discMinutes = 0;
    s.discSeconds = 0;
    s.lastTrack = 0;
    blinkZeroReadout(p);
    s.trackRangeFirst = 1;
    s.playStartTrack = 1;
    readTocBlock(p);
    readDiscLength(p);
    lastTrackFromToc(p);
    // A last track from the table of contents completes the set-up. With 0 here, the length and
    // bar are still drawn, then the slower route below looks for the track.
    if (s.lastTrack != 0) {
        showDiscSummary(p);
        s.channel = 0;
        s.discReady = 1;
    }
    printDiscLength(p);
    drawDiscBar(p);
    if (s.lastTrack != 0) {
        inkOnPaper(p);
        p.clock.sleep(2);
        return;
    }
    loadDiscRange(p);
    searchLeadIn(p);
    inkOnPaper(p);
    // The probe is the last resort, used only if the lead-in search also left the last track at 0.
    if (s.lastTrack == 0)
        probeLastTrack(p);
    showDiscSummary(p);
    resumeAfterSetUp(p);
}

void showDiscSummary(Player& p)
{
    PlayerState& s = p.s;
    p.screen.setColor(s.digitColor, 0);
    drawDigitPair(p, 5, s.lastTrack / 10, s.lastTrack % 10);
    drawDigitPair(p, 15, 0, 0);
    drawDigitPair(p, 25, s.discMinutes / 10, s.discMinutes % 10);
    drawDigitPair(p, 35, s.discSeconds / 10, s.discSeconds % 10);
    inkOnPaper(p);
    p.screen.locate(9, 46);
    p.screen.printNumber2(s.lastTrack);
    s.trackRangeLast = s.lastTrack;
    // playEndTrack is kept in BCD while trackRangeLast stays binary: track 12 is stored as hex 12
    // in the first and as 12 in the second.
    s.playEndTrack = toBcd(s.lastTrack);
}

void resumeAfterSetUp(Player& p)
{
    PlayerState& s = p.s;
    s.channel = 0;
    s.discReady = 1;
    // A begin mark past minute 0 is where the drive was already playing.
    if (s.sectionMarksBcd[1] <= 0)
        return;
    for (int k = 1; k <= 3; ++k)
        s.playRange[k] = s.sectionMarksBcd[k];
    playMsfRange(p);
    // The marks served only to carry the position here; left in place, they would pass for a
    // section marked by the user.
    for (int k = 1; k <= 3; ++k) {
        s.playRange[k] = 0;
        s.sectionMarksBcd[k] = 0;
        s.sectionMarksBinary[k] = 0;
    }
}

void playActive(Player& p)
{
    PlayerState& s = p.s;
    if (s.discReady == 0)
        setUpDisc(p);
    // The order of these tests is the priority: releasing a pause comes before either repeat, a
    // repeat before the queue, and the whole disc is what remains.
    if (s.paused == 1) {
        togglePause(p);
        return;
    }
    if (s.repeatMode == 1) {
        encodeTrackRange(p);
        playTrackRange(p);
        return;
    }
    if (s.repeatMode == 2) {
        loadMarksIntoRange(p);
        playMsfRange(p);
        checkSpanRepeatEnd(p);
        return;
    }
    // With an empty queue, nextQueuedTrack switches queue play off and sets the range to the whole
    // disc, so the play command below still has valid tracks.
    if (s.queuePlay == 1) {
        nextQueuedTrack(p);
        playTrackRange(p);
        return;
    }
    loadDiscRange(p);
    playMsfRange(p);
    if (s.driveType != typeCdr3600)
        return;
    // This drive may run on past the start it was given; a reset brings it back.
    readPosition(p);
    // One minute of difference is accepted. A start at minute 0 with a reading of 2 resets the
    // drive; the play command is repeated in either case.
    if (std::abs(s.subQ[8] - s.playRange[1]) > 1)
        resetDrive(p);
    playMsfRange(p);
}

void togglePause(Player& p)
{
    PlayerState& s = p.s;
    // Pause and release both end track repeat.
    if (s.repeatMode == 1)
        s.repeatMode = 0;
    if (s.paused == 1) {
        // Pausing stored the end of the disc as the range end, so section repeat has to put its
        // finish mark back before play resumes.
        if (s.repeatMode == 2) {
            for (int k = 4; k <= 6; ++k)
                s.playRange[k] = s.sectionMarksBcd[k];
        }
        inkOnPaper(p);
        // This clears paused on either of its paths, and also switches queue play off if it was
        // on.
        endSpecialDisplay(p);
        playMsfRange(p);
        return;
    }
    // The position is read before the drive is paused, and is copied into the range only after
    // loadDiscRange, which would otherwise overwrite it. Release then plays from that point.
    readPosition(p);
    pausePlay(p);
    enterPause(p);
    loadDiscRange(p);
    startAtPosition(s);
}

// The first press parks the drive at the start of the track; a press while paused plays from the
// stored range.
void cueTrackStart(Player& p)
{
    PlayerState& s = p.s;
    if (s.paused == 1) {
        inkOnPaper(p);
        endSpecialDisplay(p);
        playMsfRange(p);
        return;
    }
    readPosition(p);
    const Msf start = trackStartPosition(p);
    loadDiscRange(p);
    s.playRangeInt[1] = start.minute;
    s.playRangeInt[2] = start.second;
    s.playRangeInt[3] = start.frame;
    encodePlayRange(p);
    dimPlayLamp(p);
    seekMsf(p);
    enterPause(p);
    pollAndRefresh(p);
}

void cycleChannel(Player& p)
{
    PlayerState& s = p.s;
    // The cycle is 0, 1, 2 and back to 0; a value outside it also returns to 0.
    s.channel = s.channel == 0 ? 1 : (s.channel == 1 ? 2 : 0);
    showChannelLetter(p);
    if (s.driveType != typeCdr1503s) {
        selectChannel(p);
        return;
    }
    readDiscStatus(p);
    // Without a channel command, a playing disc is restarted at its current position to apply the
    // channel. If it is not playing, the next play command will do so.
    if (s.discStatus != statusPlaying)
        return;
    loadDiscRange(p);
    readPosition(p);
    startAtPosition(s);
    playMsfRange(p);
}

void toggleTrackTime(Player& p) { p.s.showTrackTime = p.s.showTrackTime == -1 ? 0 : -1; }

// Plays the opening seconds of each track in turn. A key other than track-forward ends the walk
// and stays in s.key for the caller.
void walkTracks(Player& p)
{
    PlayerState& s = p.s;
    clearMessageRow(p);
    if (s.repeatPanelKind > 0)
        clearRepeatPanel(p);
    endSpecialDisplay(p);
    s.markerColor = markerWalk;
    moveMinuteMarker(p);
    s.walkTrack = 1;
    s.walkSeconds = 17;
    for (;;) {
        s.playStartTrack = toBcd(s.walkTrack);
        // The range runs to the last track, so play carries on when the walk is left.
        s.playEndTrack = toBcd(s.lastTrack);
        playTrackRange(p);
        followWalkTrack(p);
        // The track-forward key moves the walk on at once.
        if (s.key == "'")
            s.key.clear();
        if (!s.key.empty())
            return;
        s.walkTrack += 1;
        if (s.walkTrack > s.lastTrack)
            return;
    }
}

void followWalkTrack(Player& p)
{
    PlayerState& s = p.s;
    do {
        readPosition(p);
        refreshReadout(p);
        s.key = p.keys.poll();
        if (!s.key.empty())
            return;
    } while (fromBcd(s.subQ[5]) <= s.walkSeconds);
}

// Sends nothing to the drive, so callers pause or seek first.
void enterPause(Player& p)
{
    p.s.paused = 1;
    drawPausePanel(p);
}

void drawPausePanel(Player& p)
{
    p.screen.setColor(std::nullopt, 0);
    for (int row = 22; row <= 24; ++row) {
        putAt(p, row, 28, " ");
        putAt(p, row, 53, " ");
    }
    drawButton(p, 22, 29, 24);
    // The pause symbol.
    p.screen.setColor(10, 7);
    putAt(p, 23, 40, cp(221, 2));
}

void clearPausePanel(Player& p)
{
    // Blanks columns 27 to 54 in the current colours, so the caller sets ink on paper beforehand.
    for (int row = 22; row <= 24; ++row)
        putAt(p, row, 27, std::string(28, ' '));
}

void endPauseDisplay(Player& p)
{
    PlayerState& s = p.s;
    if (s.paused == 1) {
        inkOnPaper(p);
        clearPausePanel(p);
        s.paused = 0;
    }
    clearMessageField(p);
    // The marker colour follows the repeat mode even when there was no pause to end.
    s.markerColor = s.repeatMode == 2 ? markerSpanRepeat : (s.repeatMode == 1 ? markerTrackRepeat : markerNormal);
    moveMinuteMarker(p);
}

// toggleQueuePlay calls endPauseDisplay itself when it switches off, so the pause ends on both
// branches.
void endSpecialDisplay(Player& p)
{
    if (p.s.queuePlay == 1)
        toggleQueuePlay(p);
    else
        endPauseDisplay(p);
}

void drainKeys(Player& p)
{
    // Discards waiting keystrokes, so a held key does not repeat its command.
    while (!p.keys.poll().empty()) {
    }
    p.s.key.clear();
}

}  // namespace zemo
