/*
 * Picks, from the releases a web answer lists, the medium that best fits the disc, and turns it
 * into names. chooseRelease compares track counts, disc IDs and track lengths, namesOf numbers the
 * chosen medium's tracks as the disc does, and mergedNames lets those names fill what the disc's
 * own leave open. No state is kept; a ReleaseChoice points into the list it was chosen from, which
 * must outlive it.
 */
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "desktop/lookup/lookup.h"

namespace zemo {

namespace {

// A track whose length the service does not know counts as this far off.
constexpr std::int64_t unknownMillis = 10'000;
// A medium found by its table alone (without the disc's ID) fits only when
// every length it knows is this close to the disc's, and it knows half.
constexpr std::int64_t nearMillis = 5'000;

// A title made from a file name counts as none, so a found one may replace it.
bool named(const std::string& text, bool fromFileName) { return !text.empty() && !fromFileName; }

}  // namespace

ReleaseChoice chooseRelease(const std::vector<FoundRelease>& releases, const DiscIdentity& disc)
{
    ReleaseChoice best;
    // (without the disc's ID, length difference, order): the least wins.
    std::tuple<bool, std::int64_t, int> bestKey{};
    int order = 0;
    for (const FoundRelease& r : releases)
        for (const FoundMedium& m : r.media) {
            ++order;
            if (static_cast<int>(m.tracks.size()) != disc.trackCount())
                continue;
            const bool byId = std::find(m.discIds.begin(), m.discIds.end(), disc.musicBrainz) != m.discIds.end();
            std::int64_t difference = 0;
            int known = 0;
            bool near = true;
            for (int k = 0; k < disc.trackCount(); ++k) {
                const std::int64_t length = m.tracks[static_cast<std::size_t>(k)].lengthMillis;
                if (length < 0) {
                    difference += unknownMillis;
                    continue;
                }
                const std::int64_t off = std::llabs(length - disc.trackMillis(k));
                difference += off;
                ++known;
                near = near && off <= nearMillis;
            }
            // A medium with the disc's ID is taken whatever its lengths. Without it, one length
            // more than 5 s off rules it out, and of 11 tracks 6 must have a known length: 5 * 2 =
            // 10 is under 11.
            if (!byId && (!near || known * 2 < disc.trackCount()))
                continue;
            ++best.candidates;
            // false sorts before true, so a medium with the ID wins over one without, even at a
            // greater difference; on equal differences the earlier one in the list wins.
            const std::tuple<bool, std::int64_t, int> key{!byId, difference, order};
            if (!best.release || key < bestKey) {
                bestKey = key;
                best.release = &r;
                best.medium = &m;
                best.byDiscId = byId;
            }
        }
    return best;
}

DiscNames namesOf(const ReleaseChoice& choice, const DiscIdentity& disc)
{
    DiscNames names;
    if (!choice.release || !choice.medium)
        return names;
    names.title = choice.release->title;
    names.performer = choice.release->artist;
    int number = disc.firstTrack;
    for (const FoundTrack& t : choice.medium->tracks) {
        if (!t.title.empty() || !t.artist.empty())
            names.tracks.push_back({number, t.title, t.artist, {}});
        // Counted for nameless tracks too, so that on a disc that starts at track 3 the second
        // entry stays track 4.
        ++number;
    }
    return names;
}

bool hasOwnNames(const DiscNames& names)
{
    if (named(names.title, names.titleFromFileName) || !names.performer.empty())
        return true;
    return std::any_of(names.tracks.begin(), names.tracks.end(), [](const TrackNames& t) {
        return named(t.title, t.titleFromFileName) || !t.performer.empty();
    });
}

DiscNames mergedNames(const DiscNames& own, const DiscNames& found)
{
    DiscNames names = own;
    if (!named(own.title, own.titleFromFileName) && !found.title.empty()) {
        names.title = found.title;
        names.titleFromFileName = false;
    }
    if (names.performer.empty())
        names.performer = found.performer;
    for (const TrackNames& f : found.tracks) {
        auto it = std::find_if(names.tracks.begin(), names.tracks.end(),
                               [&](const TrackNames& t) { return t.number == f.number; });
        if (it == names.tracks.end()) {
            names.tracks.push_back(f);
            continue;
        }
        if (!named(it->title, it->titleFromFileName) && !f.title.empty()) {
            it->title = f.title;
            it->titleFromFileName = false;
        }
        if (it->performer.empty())
            it->performer = f.performer;
    }
    // Tracks the disc had no entry for were put at the end: own 1 and 3 with found 2 stand as 1,
    // 3, 2 until sorted.
    std::sort(names.tracks.begin(), names.tracks.end(),
              [](const TrackNames& a, const TrackNames& b) { return a.number < b.number; });
    return names;
}

}  // namespace zemo
