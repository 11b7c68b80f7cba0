#include <algorithm>
#include <string>

#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// Consecutive empty polls after which a mode jumps to its target.
constexpr int trackIdleLimit = 30;
constexpr int timeIdleLimit = 40;
// The last minute the bar has a cell for.
constexpr int lastBarCell = 79;

bool isTrackForwardKey(const std::string& k) { return k == ">" || k == "." || k == "'"; }
bool isTrackBackKey(const std::string& k) { return k == "<" || k == "," || k == ";"; }

void showTargetPair(Player& p, int column, int value)
{
    p.screen.setColor(p.s.digitColor, 0);
    drawDigitPair(p, column, value / 10, value % 10);
}

// One pass of a mode loop: whatever was typed meanwhile is dropped, then one poll.
void nextModeKey(Player& p)
{
    drainKeys(p);
    p.s.key = p.keys.poll();
}

void countIdlePoll(PlayerState& s)
{
    if (s.key.empty())
        s.idlePolls += 1;
    else
        s.idlePolls = 0;
}

void stepTenSeconds(Player& p)
{
    PlayerState& s = p.s;
    stepSkipTarget(p, SkipRule::tenSecond);
    showTargetPair(p, 35, s.skipTargetSecond);
    if (s.skipTargetMinute != s.markerShownMinute) {
        showTargetPair(p, 25, s.skipTargetMinute);
        s.markerMinute = std::min(s.skipTargetMinute, lastBarCell);
        moveMinuteMarker(p);
    }
}

void stepMinute(Player& p)
{
    PlayerState& s = p.s;
    stepSkipTarget(p, SkipRule::minute);
    s.markerMinute = std::min(s.skipTargetMinute, lastBarCell);
    showTargetPair(p, 25, s.skipTargetMinute);
    moveMinuteMarker(p);
}

}  // namespace

void trackSkip(Player& p)
{
    PlayerState& s = p.s;
    s.idlePolls = 0;
    dimPlayLamp(p);
    setLamp(p, s.skipStep == -1 ? Lamp::trackBack : Lamp::trackForward, true);
    readPosition(p);
    s.trackSkipTarget = fromBcd(s.subQ[2]);
    // Five seconds or more into a track, back restarts the track itself.
    if (s.skipStep == -1 && (s.subQ[4] > 0 || s.subQ[5] > 4)) {
        playFromTrack(p);
        return;
    }
    for (;;) {
        countIdlePoll(s);
        if (isTrackForwardKey(s.key)) {
            s.skipStep = 1;
            stepTrackNumber(p);
            showTargetPair(p, 5, s.trackSkipTarget);
        }
        if (isTrackBackKey(s.key)) {
            s.skipStep = -1;
            stepTrackNumber(p);
            showTargetPair(p, 5, s.trackSkipTarget);
        }
        if (s.idlePolls > trackIdleLimit) {
            playFromTrack(p);
            s.skipStep = 1;
            return;
        }
        nextModeKey(p);
    }
}

void playFromTrack(Player& p)
{
    PlayerState& s = p.s;
    s.playStartTrack = toBcd(s.trackSkipTarget);
    s.playEndTrack = toBcd(s.lastTrack);
    if (s.paused == 1 || s.queuePlay == 1) {
        p.screen.setColor(s.inkColor, s.paperColor);
        endSpecialDisplay(p);
    } else if (s.repeatMode == 0) {
        s.markerColor = 2;
        moveMinuteMarker(p);
    }
    setLamp(p, Lamp::trackBack, false);
    setLamp(p, Lamp::trackForward, false);
    playTrackRange(p);
    drainKeys(p);
}

void beginTimeSkip(Player& p)
{
    PlayerState& s = p.s;
    s.idlePolls = 0;
    if (s.key == "]")
        setLamp(p, Lamp::tenSecondsForward, true);
    else if (s.key == "[")
        setLamp(p, Lamp::tenSecondsBack, true);
    else if (s.key == "}")
        setLamp(p, Lamp::minuteForward, true);
    else if (s.key == "{")
        setLamp(p, Lamp::minuteBack, true);
    loadDiscRange(p);
    readPosition(p);
    dimPlayLamp(p);
    s.skipTargetMinute = fromBcd(s.subQ[8]);
    s.skipTargetSecond = fromBcd(s.subQ[9]);
    s.skipTargetSeconds = s.skipTargetMinute * 60 + s.skipTargetSecond;
    // A minute past the bar's end (a long disc, a bad byte) stands on its last cell.
    s.markerMinute = std::min(s.skipTargetMinute, lastBarCell);
    moveMinuteMarker(p);
}

void tenSecondSkip(Player& p)
{
    PlayerState& s = p.s;
    beginTimeSkip(p);
    for (;;) {
        countIdlePoll(s);
        if (s.key == "]") {
            s.skipStep = 10;
            setLamp(p, Lamp::tenSecondsForward, true);
            stepTenSeconds(p);
        }
        if (s.key == "[") {
            s.skipStep = -10;
            setLamp(p, Lamp::tenSecondsBack, true);
            stepTenSeconds(p);
        }
        if (s.idlePolls > timeIdleLimit) {
            playSkipTarget(p);
            return;
        }
        nextModeKey(p);
    }
}

void minuteSkip(Player& p)
{
    PlayerState& s = p.s;
    beginTimeSkip(p);
    for (;;) {
        countIdlePoll(s);
        if (s.key == "}") {
            s.skipStep = 60;
            setLamp(p, Lamp::minuteForward, true);
            stepMinute(p);
        }
        if (s.key == "{") {
            s.skipStep = -60;
            setLamp(p, Lamp::minuteBack, true);
            stepMinute(p);
        }
        if (s.idlePolls > timeIdleLimit) {
            playSkipTarget(p);
            return;
        }
        nextModeKey(p);
    }
}

void playSkipTarget(Player& p)
{
    PlayerState& s = p.s;
    s.playRangeInt[1] = s.skipTargetMinute;
    s.playRangeInt[2] = s.skipTargetSecond;
    encodePlayRange(p);
    if (s.paused == 1 || s.queuePlay == 1) {
        p.screen.setColor(std::nullopt, s.paperColor);
        endSpecialDisplay(p);
    } else if (s.repeatMode == 2) {
        s.markerColor = 11;
    } else if (s.repeatMode == 1) {
        s.markerColor = 13;
    } else if (s.repeatMode == 0) {
        s.markerColor = 2;
        moveMinuteMarker(p);
    }
    setLamp(p, Lamp::tenSecondsForward, false);
    setLamp(p, Lamp::tenSecondsBack, false);
    setLamp(p, Lamp::minuteForward, false);
    setLamp(p, Lamp::minuteBack, false);
    playMsfRange(p);
    readPosition(p);
    refreshReadout(p);
}

}  // namespace zemo
