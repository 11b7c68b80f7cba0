#include <discid/discid.h>

#include <array>
#include <memory>

#include "desktop/lookup/lookup.h"

namespace zemo {

namespace {

// Between an enhanced CD's sessions lie the first one's lead-out (90 s), the
// second one's lead-in (60 s) and the pre-gap of its first track (2 s).
constexpr std::int32_t sessionGap = (60 + 90 + 2) * framesPerSecond;
constexpr int mostTracks = 99;

struct DiscIdFree {
    void operator()(DiscId* d) const { discid_free(d); }
};

}  // namespace

std::int64_t DiscIdentity::trackMillis(int k) const
{
    const auto i = static_cast<std::size_t>(k);
    const std::int32_t end = i + 1 < starts.size() ? starts[i + 1] : leadOut;
    return std::int64_t{end - starts[i]} * 1000 / framesPerSecond;
}

std::optional<DiscIdentity> discIdentityOf(const DiscLayout& layout)
{
    if (!layout.readable || layout.tracks.empty())
        return std::nullopt;
    // The tracks up to the last audio track; a data track before it stays.
    std::size_t audioEnd = 0;
    for (std::size_t i = 0; i < layout.tracks.size(); ++i)
        if (layout.tracks[i].audio())
            audioEnd = i + 1;
    if (audioEnd == 0)
        return std::nullopt;

    DiscIdentity id;
    id.firstTrack = layout.tracks.front().number;
    id.lastTrack = layout.tracks[audioEnd - 1].number;
    if (id.firstTrack < 1 || id.lastTrack > mostTracks || id.lastTrack - id.firstTrack + 1 != static_cast<int>(audioEnd))
        return std::nullopt;
    id.leadOut = audioEnd < layout.tracks.size() ? layout.tracks[audioEnd].start - sessionGap : layout.leadOut;
    std::array<int, mostTracks + 1> offsets{};
    offsets[0] = id.leadOut;
    for (std::size_t i = 0; i < audioEnd; ++i) {
        id.starts.push_back(layout.tracks[i].start);
        offsets[static_cast<std::size_t>(layout.tracks[i].number)] = layout.tracks[i].start;
    }
    // Each track must have a length: a lead-out at or before a track's start is no table.
    for (std::size_t i = 0; i < id.starts.size(); ++i)
        if ((i + 1 < id.starts.size() ? id.starts[i + 1] : id.leadOut) <= id.starts[i])
            return std::nullopt;

    const std::unique_ptr<DiscId, DiscIdFree> disc(discid_new());
    if (!disc || !discid_put(disc.get(), id.firstTrack, id.lastTrack, offsets.data()))
        return std::nullopt;
    id.musicBrainz = discid_get_id(disc.get());
    id.freedb = discid_get_freedb_id(disc.get());
    id.toc = discid_get_toc_string(disc.get());
    id.submission = discid_get_submission_url(disc.get());
    return id;
}

}  // namespace zemo
