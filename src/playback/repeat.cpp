/*
 * Steps repeatMode through 0 (off), 1 (a range of tracks) and 2 (the span between two marks), and
 * sets the limits each one uses. Limits are held twice: in binary for the screen and in BCD for
 * the play range. Setting a mark writes both forms, redraws the figures and then copies the BCD
 * marks into playRange. repeatPanelKind and sectionStrip record what is drawn, and the mode
 * changes branch on them, so drawing and state have to change together.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "control/control.h"
#include "link/link.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// Span passes after which span repeat gives way to normal play.
constexpr int maxSpanPasses = 24;

void printAt(Player& p, int row, int column, const std::string& text)
{
    p.screen.locate(row, column);
    p.screen.print(text);
}

void number2At(Player& p, int row, int column, int n)
{
    p.screen.locate(row, column);
    p.screen.printNumber2(n);
}

// Marks and positions count whole seconds; frames take no part.
int absoluteSeconds(const SubQ& q) { return fromBcd(q[8]) * 60 + fromBcd(q[9]); }

}  // namespace

// Steps 0 to 1 to 2 and back to 0. A drawn strip is removed first, and that turns span repeat off
// before the switch, so with no span panel up the same call moves on from 0 to track repeat.
void cycleRepeatMode(Player& p)
{
    PlayerState& s = p.s;
    s.spanPasses = 0;
    if (s.sectionStrip > 0) {
        clearMessageRow(p);
        s.sectionStrip = 0;
        if (s.repeatMode == 2)
            s.repeatMode = 0;
    }
    // A span panel can be up while repeat is off, since setting a mark draws it in mode 0 too. The
    // call then only closes the panel.
    if (s.repeatPanelKind == 2 && s.repeatMode == 0) {
        clearRepeatPanel(p);
        return;
    }
    switch (s.repeatMode) {
    case 0:
        s.repeatMode = 1;
        s.markerColor = 13;
        drawTrackRepeatPanel(p);
        break;
    case 1:
        s.repeatMode = 2;
        s.markerColor = 11;
        loadMarksIntoRange(p);
        drawSpanRepeatPanel(p);
        showMarkValues(p);
        break;
    default:
        s.repeatMode = 0;
        s.markerColor = 2;
        s.sectionStrip = 0;
        clearRepeatPanel(p);
        break;
    }
    moveMinuteMarker(p);
}

// Without the span panel, successive calls from mode 0 give mode 2 with the strip at 1, then the
// strip at 2, then mode 0 again. With that panel up no strip is drawn, so the second call already
// ends the repeat. Track repeat keeps its mode.
void cycleSectionRepeat(Player& p)
{
    PlayerState& s = p.s;
    clearMessageRow(p);
    if (s.repeatMode == 0) {
        s.repeatMode = 2;
        s.markerColor = 11;
    } else if (s.repeatMode == 2 && s.sectionStrip == 1) {
        s.sectionStrip = 2;
    } else if (s.repeatMode == 2 && (s.sectionStrip == 2 || s.repeatPanelKind == 2)) {
        s.repeatMode = 0;
        s.markerColor = 2;
        s.sectionStrip = 0;
    }
    if (s.repeatPanelKind != 2 && s.repeatMode == 2 && s.sectionStrip == 0) {
        // The strip spans the marks' minutes above the minute bar.
        const int from = std::max(1, s.sectionMarksBinary[1] + 1);
        // Columns count from 1, so minute m sits in column m + 1: marks at minutes 3 and 10 fill
        // columns 4 to 11, eight characters. Minutes past the last column are cut off, and a span
        // left empty draws nothing.
        const int to = std::min(TextScreen::columns, s.sectionMarksBinary[4] + 1);
        p.screen.setColor(7, 0);
        if (from <= to)
            printAt(p, 4, from, cp(22, to - from + 1));
        s.sectionStrip = 1;
    }
    moveMinuteMarker(p);
}

// Works on the position already in subQ; the drive is not asked here.
void readMarkPosition(Player& p) { p.s.markSeconds = absoluteSeconds(p.s.subQ); }

void setBeginMark(Player& p)
{
    PlayerState& s = p.s;
    if (s.repeatMode == 1) {
        s.playStartTrack = s.subQ[2];
        s.trackRangeFirst = fromBcd(s.subQ[2]);
        showRangeTracks(p);
        return;
    }
    readMarkPosition(p);
    s.beginMarkSeconds = s.markSeconds;
    // A finish at or before the new begin cannot close the span, so it moves to the end of the
    // disc. With begin at 05:10 (310 s) and finish at 04:00 (240 s), the span runs from 05:10 to
    // the disc's end.
    if (s.finishMarkSeconds <= s.beginMarkSeconds) {
        for (int k = 4; k <= 6; ++k) {
            s.sectionMarksBcd[k] = s.discRangeBcd[k];
            s.sectionMarksBinary[k] = s.discRangeBinary[k];
        }
    }
    for (int k = 1; k <= 3; ++k) {
        s.sectionMarksBcd[k] = s.subQ[k + 7];
        s.sectionMarksBinary[k] = fromBcd(s.subQ[k + 7]);
    }
    if (s.repeatPanelKind != 2)
        drawSpanRepeatPanel(p);
    showMarkValues(p);
    loadMarksIntoRange(p);
}

void setFinishMark(Player& p)
{
    PlayerState& s = p.s;
    if (s.repeatMode == 1) {
        s.playEndTrack = s.subQ[2];
        s.trackRangeLast = fromBcd(s.subQ[2]);
        showRangeTracks(p);
        return;
    }
    readMarkPosition(p);
    s.finishMarkSeconds = s.markSeconds;
    // The mirror case: a begin at or after the new finish falls back to 00:00:00, so the span runs
    // from the disc's start to the new mark.
    if (s.finishMarkSeconds <= s.beginMarkSeconds) {
        for (int k = 1; k <= 3; ++k) {
            s.sectionMarksBcd[k] = 0;
            s.sectionMarksBinary[k] = 0;
        }
    }
    for (int k = 4; k <= 6; ++k) {
        s.sectionMarksBcd[k] = s.subQ[k + 4];
        s.sectionMarksBinary[k] = fromBcd(s.subQ[k + 4]);
    }
    if (s.repeatPanelKind != 2)
        drawSpanRepeatPanel(p);
    showMarkValues(p);
    loadMarksIntoRange(p);
}

// Esc at either prompt leaves without playing, but a first track already entered stays in
// trackRangeFirst. A start below 1 counts as 1, and one above the last track is asked for again.
void numberedPlay(Player& p)
{
    PlayerState& s = p.s;
    for (;;) {
        clearMessageField(p);
        p.screen.print("Starting Track: ");
        enterTrackNumber(p);
        if (s.keyCode == 27) {
            clearMessageField(p);
            return;
        }
        s.trackRangeFirst = numberValue(s.numberText);
        if (s.trackRangeFirst < 1) {
            s.trackRangeFirst = 1;
            break;
        }
        if (s.trackRangeFirst <= s.lastTrack)
            break;
    }
    if (s.repeatMode == 1) {
        encodeTrackRange(p);
        showRangeTracks(p);
    }
    clearMessageField(p);
    p.screen.print("  Ending Track: ");
    enterTrackNumber(p);
    if (s.keyCode == 27) {
        clearMessageField(p);
        return;
    }
    s.trackRangeLast = numberValue(s.numberText);
    // An ending number below 1 means the last track. Numbers entered in reverse are swapped, so 9
    // then 4 plays 4 to 9.
    if (s.trackRangeLast < 1)
        s.trackRangeLast = s.lastTrack;
    if (s.trackRangeFirst > s.trackRangeLast)
        std::swap(s.trackRangeFirst, s.trackRangeLast);
    encodeTrackRange(p);
    clearMessageField(p);
    showRangeTracks(p);
    if (s.repeatMode == 1)
        return;  // the range waits for the next pass of track repeat
    playTrackRange(p);
}

void encodeTrackRange(Player& p)
{
    p.s.playStartTrack = toBcd(p.s.trackRangeFirst);
    p.s.playEndTrack = toBcd(p.s.trackRangeLast);
}

void loadMarksIntoRange(Player& p)
{
    for (int k = 1; k <= 6; ++k)
        p.s.playRange[k] = p.s.sectionMarksBcd[k];
}

// Counts one pass and looks for a key without waiting. B, F and P leave the repeat running, even
// past the limit; another key, or the 25th pass, ends it. cycleRepeatMode then sets the count back
// to 0.
void checkSpanRepeatEnd(Player& p)
{
    PlayerState& s = p.s;
    s.spanPasses += 1;
    s.key = p.keys.poll();
    if (!s.key.empty())
        uppercaseKey(p);
    if (s.key == "B" || s.key == "F" || s.key == "P")
        return;
    if (!s.key.empty() || s.spanPasses > maxSpanPasses) {
        // With the strip drawn the repeat key would step on into track
        // repeat; the end of a span goes back to normal play.
        if (s.sectionStrip > 0) {
            clearMessageRow(p);
            s.sectionStrip = 0;
        }
        cycleRepeatMode(p);
    }
}

// The marks first span the whole disc. If the drive reports status 4, the begin mark then moves to
// the current position, while the finish stays at the disc's end.
void resetSectionMarks(Player& p)
{
    PlayerState& s = p.s;
    for (int k = 1; k <= 6; ++k) {
        s.sectionMarksBcd[k] = s.discRangeBcd[k];
        s.sectionMarksBinary[k] = s.discRangeBinary[k];
    }
    readDiscStatus(p);
    if (s.discStatus != 4)
        return;
    // Already playing: the set-up resumes from here.
    lightPlayLamp(p);
    readPosition(p);
    for (int k = 1; k <= 3; ++k) {
        s.sectionMarksBcd[k] = s.subQ[k + 7];
        s.sectionMarksBinary[k] = fromBcd(s.subQ[k + 7]);
    }
}

void showRangeTracks(Player& p)
{
    if (p.s.repeatMode != 1)
        return;
    p.screen.setColor(p.s.digitColor, 0);
    number2At(p, 10, 64, p.s.trackRangeFirst);
    number2At(p, 11, 64, p.s.trackRangeLast);
}

void showMarkValues(Player& p)
{
    p.screen.setColor(p.s.digitColor, 0);
    for (int i = 1; i <= 3; ++i) {
        number2At(p, 8 + i, 59, p.s.sectionMarksBinary[i]);
        number2At(p, 8 + i, 75, p.s.sectionMarksBinary[i + 3]);
    }
}

void drawTrackRepeatPanel(Player& p)
{
    // The span panel starts further left and has a caption in row 7, which this narrower panel
    // would leave standing. Clearing also zeroes repeatPanelKind, so the new kind is set
    // afterwards.
    if (p.s.repeatPanelKind == 2 || p.s.drivesPanelShown > 0)
        clearRepeatPanel(p);
    p.s.repeatPanelKind = 1;
    drawPanel(p, 60, 8, 17);
    p.screen.setColor(p.s.digitColor, 0);
    printAt(p, 9, 62, "Track  Repeat");
    printAt(p, 10, 69, "Begin");
    printAt(p, 11, 69, "Finish");
    showRangeTracks(p);
}

void drawSpanRepeatPanel(Player& p)
{
    p.s.repeatPanelKind = 2;
    if (p.s.sectionStrip == 1)
        clearMessageRow(p);
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    printAt(p, 7, 57, " Begin  Repeat  Finish");
    drawPanel(p, 57, 8, 22);
    p.screen.setColor(p.s.digitColor, 0);
    printAt(p, 9, 65, "Minute");
    printAt(p, 10, 65, "Second");
    printAt(p, 11, 65, "Frame");
}

// The blanked area, rows 7 to 12 from column 57, takes in both repeat panels and the span caption.
// repeatMode is left alone.
void clearRepeatPanel(Player& p)
{
    p.s.repeatPanelKind = 0;
    p.s.drivesPanelShown = 0;
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    for (int row = 7; row <= 12; ++row)
        printAt(p, row, 57, std::string(22, ' '));
}

void clearRepeatPanelAndCaption(Player& p)
{
    printAt(p, 2, 43, std::string(36, ' '));
    clearRepeatPanel(p);
}

// Leaves the cursor at the start of the field, so numberedPlay can print its prompt straight
// after.
void clearMessageField(Player& p)
{
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    printAt(p, 23, 30, p.s.promptBlank);
    p.screen.locate(23, 30);
}

}  // namespace zemo
