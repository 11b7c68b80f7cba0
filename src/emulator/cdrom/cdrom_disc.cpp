// What a disc in a drive says of itself through libcdio: its table of
// contents (first track, starts, pre-gaps where the drive reports them, the
// flags of each track, the lead-out), its CD-TEXT and its catalogue number,
// and where its audio can be read.

#include <cdio/cdio.h>
#include <cdio/cdtext.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "emulator/cdrom/cdrom.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"

namespace zemo {

namespace {

// Between the audio of a disc's first session and the first track of the
// next: the session's lead-out and the next one's lead-in and pre-gap.
constexpr std::int32_t sessionGap = 11400;
// Reads of the first sector before a disc counts as unreadable.
constexpr int probeReads = 3;

std::string textOf(const cdtext_t* text, cdtext_field_t field, int track)
{
    const char* s = text ? cdtext_get_const(text, field, static_cast<track_t>(track)) : nullptr;
    return s ? std::string(s) : std::string();
}

DiscNames namesOf(CdIo_t* disc, const DiscLayout& layout)
{
    DiscNames names;
    if (const cdtext_t* text = cdio_get_cdtext(disc)) {
        names.title = textOf(text, CDTEXT_FIELD_TITLE, 0);
        names.performer = textOf(text, CDTEXT_FIELD_PERFORMER, 0);
        for (const DiscTrack& t : layout.tracks) {
            TrackNames n{t.number, textOf(text, CDTEXT_FIELD_TITLE, t.number),
                         textOf(text, CDTEXT_FIELD_PERFORMER, t.number), ""};
            if (!n.title.empty() || !n.performer.empty())
                names.tracks.push_back(std::move(n));
        }
    }
    // The recording codes, where the drive reads them from the sub-channel.
    for (const DiscTrack& t : layout.tracks) {
        char* isrc = t.audio() ? cdio_get_track_isrc(disc, static_cast<track_t>(t.number)) : nullptr;
        if (!isrc)
            continue;
        const std::string code(isrc);
        cdio_free(isrc);
        if (code.size() != 12)
            continue;
        auto it = std::find_if(names.tracks.begin(), names.tracks.end(),
                               [&](const TrackNames& n) { return n.number == t.number; });
        if (it == names.tracks.end())
            it = names.tracks.insert(names.tracks.end(), TrackNames{t.number, "", "", ""});
        it->isrc = code;
    }
    // Thirteen digits; all zeros is a disc without one.
    if (char* mcn = cdio_get_mcn(disc)) {
        const std::string digits(mcn);
        cdio_free(mcn);
        const bool decimal = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits.size() == 13 && decimal && digits != std::string(13, '0'))
            names.catalogue = digits;
    }
    return names;
}

}  // namespace

CdromDisc readCdromDisc(CdIo_t* disc)
{
    CdromDisc out;
    DiscLayout& layout = out.layout;
    layout.readable = false;
    if (!disc)
        return out;
    const int first = cdio_get_first_track_num(disc);
    const int count = cdio_get_num_tracks(disc);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count < 1 || first < 1 || first + count > 100)
        return out;
    for (int n = first; n < first + count; ++n) {
        const auto number = static_cast<track_t>(n);
        const lsn_t start = cdio_get_track_lsn(disc, number);
        if (start == CDIO_INVALID_LSN)
            return out;
        DiscTrack t;
        t.number = n;
        t.start = start + standardPregap;
        const lsn_t pregap = cdio_get_track_pregap_lsn(disc, number);
        // A pre-gap the drive does not report, or one that reaches back
        // into the track before, is no pre-gap.
        const std::int32_t before = layout.tracks.empty() ? 0 : layout.tracks.back().start;
        t.indexZero = pregap == CDIO_INVALID_LSN || pregap < 0 || pregap + standardPregap > t.start ||
                              pregap + standardPregap <= before
                          ? t.start
                          : pregap + standardPregap;
        if (layout.tracks.empty())
            t.indexZero = 0;
        const bool audio = cdio_get_track_format(disc, number) == TRACK_FORMAT_AUDIO;
        // The Q control nibble: four channels, data, copy permitted, pre-emphasis.
        t.control = static_cast<std::uint8_t>(
            (audio && cdio_get_track_channels(disc, number) == 4 ? 0x8 : 0) | (audio ? 0 : 0x4) |
            (cdio_get_track_copy_permit(disc, number) == CDIO_TRACK_FLAG_TRUE ? 0x2 : 0) |
            (audio && cdio_get_track_preemphasis(disc, number) == CDIO_TRACK_FLAG_TRUE ? 0x1 : 0));
        layout.tracks.push_back(t);
    }
    const lsn_t leadOut = cdio_get_track_lsn(disc, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN)
        return out;
    layout.leadOut = leadOut + standardPregap;
    try {
        checkLayout(layout, "");
    } catch (const MachineError&) {
        layout = DiscLayout{};
        layout.readable = false;
        return out;
    }

    // The audio: each stretch of audio tracks, from the first one's start
    // (its pre-gap after a data track is part of that track's gap) to the
    // next data track's pre-gap; a data track in a later session (an
    // enhanced CD) is preceded by the gap between the sessions, which holds
    // no audio. An audio track 1 is heard from the disc's first sector: a
    // track hidden in its pre-gap is sound to read.
    lsn_t lastSession = 0;
    if (cdio_get_last_session(disc, &lastSession) != DRIVER_OP_SUCCESS)
        lastSession = 0;
    const auto& tracks = layout.tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].audio())
            continue;
        const bool afterData = i == 0 || !tracks[i - 1].audio();
        const std::int32_t from = i == 0 ? standardPregap : afterData ? tracks[i].start : tracks[i].indexZero;
        std::int32_t to = layout.leadOut;
        if (i + 1 < tracks.size()) {
            to = tracks[i + 1].indexZero;
            if (!tracks[i + 1].audio() && lastSession > 0 && tracks[i + 1].start - standardPregap >= lastSession)
                to = std::min(to, tracks[i + 1].start - sessionGap);
        }
        if (to <= from)
            continue;
        if (!out.audio.empty() && out.audio.back().second == from)
            out.audio.back().second = to;
        else
            out.audio.emplace_back(from, to);
    }
    out.names = namesOf(disc, layout);

    // A disc whose first sector of sound cannot be read is a bad disc.
    layout.readable = true;
    if (!out.audio.empty()) {
        std::array<unsigned char, samplesPerSector * 2> probe{};
        bool read = false;
        for (int k = 0; k < probeReads && !read; ++k)
            read = cdio_read_audio_sectors(disc, probe.data(), out.audio.front().first - standardPregap, 1) ==
                   DRIVER_OP_SUCCESS;
        layout.readable = read;
    }
    return out;
}

}  // namespace zemo
