#include <string>

#include "desktop/desktop.h"
#include "emulator/media.h"
#include "platform/bcd.h"
#include "platform/printable.h"

namespace zemo {

namespace {

constexpr int statusPlaying = 4;
constexpr int statusHolding = 8;  // paused, cued, or at the end of a play
constexpr int adrPosition = 1;    // a Q record that gives the place
// Held this near the start of a track (index 1, as C leaves it): cued
// there, stopped as the desktop sees it. A pause in a pre-gap is a pause.
constexpr std::int32_t cuedFrames = 10;

// A BCD byte's value, or -1 when a nibble is no decimal digit.
int bcdValue(int b) { return isBcd(b) ? fromBcd(b) : -1; }

// Minute, second and frame in BCD as frames, or -1.
std::int32_t framesOf(int minute, int second, int frame)
{
    const int m = bcdValue(minute);
    const int s = bcdValue(second);
    const int f = bcdValue(frame);
    if (m < 0 || s < 0 || s > 59 || f < 0 || f >= framesPerSecond)
        return -1;
    return (m * 60 + s) * framesPerSecond + f;
}

// Track n's length from index 1 to the next track's pre-gap (or the lead-out), or -1.
std::int64_t trackLengthMicros(const DiscLayout& layout, int n)
{
    for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
        if (layout.tracks[i].number != n)
            continue;
        const bool last = i + 1 == layout.tracks.size();
        const std::int32_t end = last ? layout.leadOut : layout.tracks[i + 1].indexZero;
        const std::int32_t frames = end - layout.tracks[i].start;
        return frames > 0 ? std::int64_t{frames} * 1'000'000 / framesPerSecond : -1;
    }
    return -1;
}

}  // namespace

NowPlaying nowPlayingOf(const PlayerState& s, const NowPlaying& before, bool freshRecord)
{
    NowPlaying n;
    n.drive = s.driveNumber;
    n.lastTrack = s.lastTrack;
    n.discSeconds = s.discTotalSeconds;
    n.queuePlay = s.queuePlay == 1;
    if (s.discReady != 1 || (s.discStatus != statusPlaying && s.discStatus != statusHolding))
        return n;
    n.track = before.track;
    n.trackFrame = before.trackFrame;
    n.discFrame = before.discFrame;
    // Where no record gives the place, a cue stands.
    bool atStart = before.playback == Playback::cued;
    const SubQ& q = s.subQ;
    const int track = bcdValue(q[2]);
    const int index = bcdValue(q[3]);
    const std::int32_t inTrack = framesOf(q[4], q[5], q[6]);
    const std::int32_t onDisc = framesOf(q[8], q[9], q[10]);
    // The lead-in (track 0), the lead-out (AA), a catalogue record or no
    // record: the place stands as it was.
    if (freshRecord && (q[1] & 0x0F) == adrPosition && track >= 1 && index >= 0 && inTrack >= 0 && onDisc >= 0) {
        n.track = track;
        // In the pre-gap (index 0) the time counts down to the track's start.
        n.trackFrame = index == 0 ? 0 : inTrack;
        n.discFrame = onDisc;
        atStart = index >= 1 && inTrack <= cuedFrames;
    }
    if (s.paused != 1)
        n.playback = Playback::playing;
    else
        n.playback = atStart ? Playback::cued : Playback::paused;
    return n;
}

Announcement announcementOf(const NowPlaying& now, const Media* disc, std::uint32_t discCount,
                            const DiscNames* shownNames)
{
    Announcement a;
    a.playback = now.playback;
    a.track = now.playback == Playback::stopped ? 0 : now.track;
    a.lastTrack = now.lastTrack;
    a.disc = discCount;
    a.shuffle = now.queuePlay;
    if (!disc || a.track == 0)
        return a;
    const DiscNames& names = shownNames ? *shownNames : disc->names();
    if (const TrackNames* t = names.track(a.track)) {
        a.title = printableText(t->title);
        a.performer = printableText(t->performer);
    }
    if (a.performer.empty())
        a.performer = printableText(names.performer);
    a.album = printableText(names.title);
    a.lengthMicros = trackLengthMicros(disc->layout(), a.track);
    return a;
}

std::string titleText(const Announcement& a)
{
    if (!a.inPlay())
        return "ZEMOTRA";
    std::string text = "track " + std::to_string(a.track);
    if (a.lastTrack > 0)
        text += "/" + std::to_string(a.lastTrack);
    if (!a.title.empty() || !a.performer.empty())
        text += ": " + a.title + (!a.title.empty() && !a.performer.empty() ? " - " : "") + a.performer;
    return text;
}

}  // namespace zemo
