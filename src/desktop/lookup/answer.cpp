// The web service's JSON answer to /ws/2/discid/ID?inc=recordings+artist-credits:
//   {"id": ..., "releases": [{"id", "title", "date", "country", "artist-credit": [...],
//     "media": [{"position", "discs": [{"id", ...}], "tracks": [{"title", "length",
//       "artist-credit": [...], "recording": {"title", "length", "artist-credit"}}]}]}]}
// An artist credit is a list of {"name", "joinphrase", "artist": {"name"}}.

#include <nlohmann/json.hpp>

#include <cmath>

#include "desktop/lookup/lookup.h"

namespace zemo {

namespace {

using Json = nlohmann::json;

// Nothing the service sends nests deeper than a few levels.
constexpr int deepest = 32;
// More than any disc ID has; what lies beyond is passed over.
constexpr std::size_t mostReleases = 200;
constexpr std::size_t mostMedia = 100;
constexpr std::size_t mostDiscIds = 100;
constexpr std::size_t mostTracks = 99;
constexpr std::size_t longestText = 1000;
// A track longer than a disc can be is no length.
constexpr std::int64_t longestMillis = 100LL * 60 * 1000;

// True when no array or object in the text lies deeper than `deepest`
// (looked at before parsing, which would build every level).
bool shallow(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text member, cut to a bounded length; "" where it is absent or no text.
std::string textOf(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return {};
    const auto& s = v->get_ref<const std::string&>();
    return s.substr(0, longestText);
}

std::int64_t millisOf(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return -1;
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(longestMillis) ? static_cast<std::int64_t>(n) : -1;
    }
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        return n >= 0 && n <= longestMillis ? n : -1;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) && d >= 0 && d <= static_cast<double>(longestMillis) ? static_cast<std::int64_t>(d) : -1;
    }
    return -1;
}

int positionOf(const Json& object)
{
    const Json* v = member(object, "position");
    if (!v || !v->is_number_integer())
        return 0;
    const auto n = v->get<std::int64_t>();
    return n > 0 && n < 1000 ? static_cast<int>(n) : 0;
}

// The elements of an array member, at most `most` of them; none where it is absent.
std::vector<const Json*> listOf(const Json& object, const char* key, std::size_t most)
{
    std::vector<const Json*> items;
    const Json* v = member(object, key);
    if (!v || !v->is_array())
        return items;
    for (const Json& item : *v) {
        if (items.size() == most)
            break;
        items.push_back(&item);
    }
    return items;
}

// "Simon & Garfunkel", "Artist feat. Guest": each credited name and what joins it to the next.
std::string creditOf(const Json& object)
{
    std::string credit;
    for (const Json* c : listOf(object, "artist-credit", 20)) {
        std::string name = textOf(*c, "name");
        if (name.empty())
            if (const Json* artist = member(*c, "artist"))
                name = textOf(*artist, "name");
        credit += name + textOf(*c, "joinphrase");
        if (credit.size() > longestText)
            break;
    }
    return credit.substr(0, longestText);
}

FoundTrack trackOf(const Json& t)
{
    FoundTrack track;
    const Json* recording = member(t, "recording");
    track.title = textOf(t, "title");
    track.artist = creditOf(t);
    track.lengthMillis = millisOf(t, "length");
    if (recording) {
        if (track.title.empty())
            track.title = textOf(*recording, "title");
        if (track.artist.empty())
            track.artist = creditOf(*recording);
        if (track.lengthMillis < 0)
            track.lengthMillis = millisOf(*recording, "length");
    }
    return track;
}

}  // namespace

std::optional<std::vector<FoundRelease>> releasesOf(std::string_view json, std::string& why)
{
    if (!shallow(json)) {
        why = "it nests deeper than any answer of the web service";
        return std::nullopt;
    }
    const Json top = Json::parse(json.begin(), json.end(), nullptr, false);
    if (top.is_discarded()) {
        why = "it is not JSON";
        return std::nullopt;
    }
    if (!top.is_object()) {
        why = "it is no JSON object";
        return std::nullopt;
    }
    const Json* list = member(top, "releases");
    if (!list || !list->is_array()) {
        const std::string error = textOf(top, "error");
        why = error.empty() ? "it lists no releases" : "the server says \"" + error.substr(0, 100) + "\"";
        return std::nullopt;
    }
    std::vector<FoundRelease> releases;
    for (const Json* r : listOf(top, "releases", mostReleases)) {
        if (!r->is_object())
            continue;
        FoundRelease release;
        release.id = textOf(*r, "id");
        release.title = textOf(*r, "title");
        release.artist = creditOf(*r);
        release.date = textOf(*r, "date");
        release.country = textOf(*r, "country");
        for (const Json* m : listOf(*r, "media", mostMedia)) {
            FoundMedium medium;
            medium.position = positionOf(*m);
            for (const Json* d : listOf(*m, "discs", mostDiscIds))
                if (std::string id = textOf(*d, "id"); !id.empty())
                    medium.discIds.push_back(std::move(id));
            const Json* tracks = member(*m, "tracks");
            if (tracks && tracks->is_array() && tracks->size() > mostTracks)
                continue;  // no disc has as many tracks
            for (const Json* t : listOf(*m, "tracks", mostTracks))
                medium.tracks.push_back(trackOf(*t));
            release.media.push_back(std::move(medium));
        }
        releases.push_back(std::move(release));
    }
    return releases;
}

}  // namespace zemo
