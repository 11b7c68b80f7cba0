/*
 * Moves a minute marker along the disc bar with the cursor keys, then plays or pauses at the
 * chosen minute. slideCue loops on s.key, starting with the key already there: right and left move
 * the marker, down plays and leaves, up cues and stays in the loop. Both helpers take their start
 * from markerMinute.
 */
#include <algorithm>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// Scan codes of the cursor keys that steer the slide.
constexpr char rightArrow = 'M';
constexpr char leftArrow = 'K';
constexpr char downArrow = 'P';
constexpr char upArrow = 'H';

}  // namespace

void slideCue(Player& p)
{
    PlayerState& s = p.s;
    s.repeatMode = 0;
    if (s.sectionStrip == 1)
        clearMessageRow(p);
    endSpecialDisplay(p);
    s.lastBarMinute = std::min(s.lastBarMinute, 79);
    for (;;) {
        // A cursor key has at least two characters, the scan code last; a shorter key plays from
        // the marker and ends the slide.
        if (s.key.size() < 2) {
            playFromMinute(p);
            return;
        }
        const char code = s.key.back();
        s.key = std::string(1, code);
        if (code == rightArrow) {
            s.markerMinute = s.markerShownMinute + 1;
            // With lastBarMinute 62, right from 62 gives 63 and wraps to 0, and left from 0 wraps
            // to 62.
            if (s.markerMinute > s.lastBarMinute)
                s.markerMinute = 0;
        }
        if (code == leftArrow) {
            s.markerMinute = s.markerShownMinute - 1;
            if (s.markerMinute < 0)
                s.markerMinute = s.lastBarMinute;
        }
        moveMinuteMarker(p);
        p.screen.setColor(s.digitColor, 0);
        drawDigitPair(p, 25, s.markerMinute / 10, s.markerMinute % 10);
        if (code == downArrow) {
            playFromMinute(p);
            return;
        }
        if (code == upArrow)
            cueAtMinute(p);
        waitKey(p);
    }
}

void cueAtMinute(Player& p)
{
    PlayerState& s = p.s;
    s.playRangeInt[1] = s.markerMinute;
    s.playRangeInt[2] = 1;
    encodePlayRange(p);
    dimPlayLamp(p);
    seekMsf(p);
    enterPause(p);
    readPosition(p);
    // The refresh would put the cursor on the minute just read.
    const int cursor = s.markerMinute;
    refreshReadout(p);
    s.markerMinute = cursor;
}

void playFromMinute(Player& p)
{
    PlayerState& s = p.s;
    s.key.clear();
    // The disc range comes first so that the chosen minute and second then replace its start.
    loadDiscRange(p);
    s.playRangeInt[1] = s.markerMinute;
    s.playRangeInt[2] = 0;
    encodePlayRange(p);
    playMsfRange(p);
    readPosition(p);
    endSpecialDisplay(p);
}

}  // namespace zemo
