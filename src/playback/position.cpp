#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

constexpr int typeCdr3600 = 5;  // plays from the start of the disc only from 00:01:00
constexpr int leadInReads = 700;
constexpr int pointLastTrack = 0xA1;  // lead-in entry whose byte 8 is the last track

int wholeSeconds(int minuteBcd, int secondBcd) { return fromBcd(minuteBcd) * 60 + fromBcd(secondBcd); }

// The start of a range at 00:00 moves to 00:01 on a CDR3600.
template <typename Range>
void skipFirstSecond(Range& r, int oneSecond)
{
    if (r[1] == 0 && r[2] == 0)
        r[2] = oneSecond;
}

}  // namespace

void loadDiscRange(Player& p)
{
    PlayerState& s = p.s;
    for (int k = 1; k <= 6; ++k) {
        s.playRange[k] = s.discRangeBcd[k];
        s.playRangeInt[k] = s.discRangeBinary[k];
    }
    if (s.driveType == typeCdr3600) {
        skipFirstSecond(s.playRange, 0x01);
        skipFirstSecond(s.playRangeInt, 1);
    }
}

void readDiscLength(Player& p)
{
    PlayerState& s = p.s;
    const int seconds = s.toc[16] * 256 + s.toc[17];
    s.discTotalSeconds = seconds;
    s.discMinutes = seconds / 60;
    s.discSeconds = seconds % 60;
    s.discFrames = s.toc[18];
    const int end[3] = {s.discMinutes, s.discSeconds, s.discFrames};
    for (int k = 0; k < 3; ++k) {
        s.discRangeBinary[4 + k] = end[k];
        s.sectionMarksBinary[4 + k] = end[k];
        s.discRangeBcd[4 + k] = toBcd(end[k]);
    }
}

void lastTrackFromToc(Player& p)
{
    PlayerState& s = p.s;
    // Where each drive type keeps the last track in its table of contents.
    switch (s.driveType) {
    case 3:
    case 4: s.lastTrack = s.toc[169]; break;
    case 5: s.lastTrack = s.toc[116]; break;
    case 7:
    case 8:
    case 9: s.lastTrack = s.toc[123]; break;
    default: break;
    }
}

bool waitUntilIdle(Player& p)
{
    // Each poll is a whole exchange, though the limit is the handshake's count.
    for (double i = 1; i <= p.s.timeoutCount; ++i) {
        readBusyStatus(p);
        if ((p.s.busyStatus & 1) == 0)
            return true;
    }
    return false;
}

void searchLeadIn(Player& p)
{
    PlayerState& s = p.s;
    s.lastTrack = 0;
    if (s.driveBoxShown == 1)
        showBusyMark(p);
    seekToLeadIn(p);
    dimPlayLamp(p);
    if (!waitUntilIdle(p))
        return;
    playFromHere(p);
    if (!waitUntilIdle(p))
        return;
    // The lead-in repeats its table of contents; the entry for A1 names the last track.
    for (int n = 1; n <= leadInReads; ++n) {
        readSubQInto(p, s.leadInQ);
        if (s.leadInQ[3] == pointLastTrack && s.leadInQ[2] == 0)
            break;
    }
    s.lastTrack = fromBcd(s.leadInQ[8]);
    syncDrive(p);
    if (s.driveBoxShown == 1)
        showReadyMark(p);
    showDiscSummary(p);
}

void probeLastTrack(Player& p)
{
    PlayerState& s = p.s;
    // Five seconds before the end of the disc the last track is playing.
    int second = s.discSeconds - 5;
    int minute = s.discMinutes;
    if (second < 0) {
        second += 60;
        minute -= 1;
    }
    s.playRange[1] = toBcd(minute);
    s.playRange[2] = toBcd(second);
    s.channel = 3;
    playMsfRange(p);
    readPosition(p);
    s.lastTrack = fromBcd(s.subQ[2]);
}

Msf trackStartPosition(const Player& p)
{
    const SubQ& q = p.s.subQ;
    int start = wholeSeconds(q[8], q[9]) - wholeSeconds(q[4], q[5]);
    int frame = fromBcd(q[10]) - fromBcd(q[6]);
    if (frame < 0) {
        frame += 75;
        start -= 1;
    }
    // Before the first track's index 1 the track time counts down, and the
    // difference falls before the disc; the disc's start is the nearest place.
    if (start < 0)
        return Msf{0, 0, 0};
    return Msf{start / 60, start % 60, frame};
}

void stepSkipTarget(Player& p, SkipRule rule)
{
    PlayerState& s = p.s;
    int target = s.skipTargetSeconds + s.skipStep;
    const bool minuteRule = rule == SkipRule::minute;
    // Past the start wraps to just before the end; past the end to second 1.
    if (target < (minuteRule ? 60 : 10))
        target = s.discTotalSeconds - (minuteRule ? 15 : 10);
    if (target > s.discTotalSeconds)
        target = 1;
    s.skipTargetSeconds = target;
    s.skipTargetMinute = target / 60;
    s.skipTargetSecond = target % 60;
}

void stepTrackNumber(Player& p)
{
    PlayerState& s = p.s;
    s.trackSkipTarget += s.skipStep;
    if (s.trackSkipTarget > s.lastTrack)
        s.trackSkipTarget = 1;
    if (s.trackSkipTarget <= 0)
        s.trackSkipTarget = s.lastTrack;
}

}  // namespace zemo
