// The web service's answers to a disc ID, written as its documentation
// gives them (JSON, /ws/2/discid/ID?inc=recordings+artist-credits): the
// releases read from them, the one chosen for the disc, the names it gives,
// and answers that are not the service's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/lookup/lookup.h"

namespace zemo {
namespace {

// The test disc: tracks of 4.10, 2.50 and 3 seconds (310, 200 and 225 frames).
DiscIdentity testDisc(int first = 1)
{
    // Positions are in frames, 75 to a second, and the dot in the lengths above parts seconds from
    // frames: 4.10 is 4 * 75 + 10 = 310. A track runs to the next start, 460 - 150 = 310, and the
    // last to the lead-out, 885 - 660 = 225. If a start moves, the milliseconds in exactTracks
    // must follow.
    DiscLayout l;
    l.tracks = {{first, 150, 150, 0, {}}, {first + 1, 460, 460, 0, {}}, {first + 2, 660, 660, 0, {}}};
    l.leadOut = 885;
    return *discIdentityOf(l);
}

// A track as the service writes it; lengths in milliseconds, "null" for none.
std::string track(int position, const std::string& title, const std::string& length, const std::string& credit = "",
                  const std::string& recordingLength = "null")
{
    // The length goes in without quotes, so "4133" becomes a JSON number and "null" a JSON null.
    // Titles and credits are pasted in unescaped and must hold no quote or backslash.
    std::string t = R"({"id": "t)" + std::to_string(position) + R"(", "number": ")" + std::to_string(position) +
                    R"(", "position": )" + std::to_string(position) + R"(, "title": ")" + title +
                    R"(", "length": )" + length;
    if (!credit.empty())
        t += R"(, "artist-credit": [{"name": ")" + credit + R"(", "joinphrase": "", "artist": {"id": "a9", "name": ")" +
             credit + R"(", "sort-name": ")" + credit + R"("}}])";
    // The recording's title gets a suffix, so a reader that took it for the track's own would fail
    // the title checks. The raw string needs its delimiter j because the parenthesis and quote
    // after "recording" would end a plain one.
    return t + R"(, "recording": {"id": "r)" + std::to_string(position) + R"(", "title": ")" + title +
           R"j( (recording)", "length": )j" + recordingLength + R"j(, "video": false, "disambiguation": ""}})j";
}

// A release with the given media (already written).
std::string release(const std::string& id, const std::string& title, const std::string& media,
                    const std::string& date = "1994-05-02")
{
    // The credits exercise two rules: the credited "Simon" wins over the artist's "Paul Simon",
    // while the second credit has an empty name and falls back to the artist's "Garfunkel". The
    // join phrase between them gives "Simon & Garfunkel".
    return R"({"id": ")" + id + R"(", "title": ")" + title + R"(", "status": "Official", "quality": "normal",
      "date": ")" + date + R"(", "country": "GB", "barcode": "", "disambiguation": "",
      "text-representation": {"language": "eng", "script": "Latn"},
      "artist-credit": [{"name": "Simon", "joinphrase": " & ", "artist": {"id": "a1", "name": "Paul Simon", "sort-name": "Simon, Paul"}},
                        {"name": "", "joinphrase": "", "artist": {"id": "a2", "name": "Garfunkel", "sort-name": "Garfunkel"}}],
      "release-events": [{"date": ")" + date + R"(", "area": {"id": "g1", "name": "United Kingdom"}}],
      "media": [)" + media + "]}";
}

// The track count follows the list, but sectors and offsets stay those of the test disc whatever
// is passed, so media differ here only in position, IDs and tracks.
std::string medium(int position, const std::vector<std::string>& discIds, const std::vector<std::string>& tracks)
{
    std::string discs;
    for (const std::string& d : discIds)
        discs += (discs.empty() ? "" : ", ") + (R"({"id": ")" + d + R"(", "sectors": 885, "offset-count": 3, "offsets": [150, 460, 660]})");
    std::string list;
    for (const std::string& t : tracks)
        list += (list.empty() ? "" : ", ") + t;
    return R"({"position": )" + std::to_string(position) + R"(, "title": "", "format": "CD", "format-id": "9712d52a",
      "discs": [)" + discs + R"(], "track-count": )" + std::to_string(tracks.size()) + R"(, "track-offset": 0,
      "tracks": [)" + list + "]}";
}

// The answer to a disc ID.
std::string discAnswer(const std::string& id, const std::vector<std::string>& releases)
{
    // With no releases the list is written as [], which is read as a valid, empty answer, unlike
    // one that lacks the key.
    std::string list;
    for (const std::string& r : releases)
        list += (list.empty() ? "" : ", ") + r;
    return R"({"id": ")" + id + R"(", "sectors": 885, "offset-count": 3, "offsets": [150, 460, 660], "releases": [)" +
           list + "]}";
}

// The lengths of testDisc in milliseconds, fractions dropped: 310 * 1000 / 75 = 4133.3, 200 * 1000
// / 75 = 2666.7 and 225 * 1000 / 75 = 3000.
std::vector<std::string> exactTracks()
{
    return {track(1, "Mrs. Robinson", "4133", "Guest"), track(2, "America", "2666"), track(3, "The Boxer", "3000")};
}

TEST(LookupAnswer, ReleasesMediaTracksAndCreditsAreRead)
{
    const DiscIdentity disc = testDisc();
    // Two media: the first another disc of five tracks, the second this one.
    const std::string five = medium(1, {"otherdisc"}, {track(1, "A", "1000"), track(2, "B", "1000"), track(3, "C", "1000"),
                                                       track(4, "D", "1000"), track(5, "E", "null", "", "1000")});
    const std::string json = discAnswer(disc.musicBrainz, {release("r1", "Bookends", five + ", " + medium(2, {disc.musicBrainz}, exactTracks()))});
    std::string why;
    const auto releases = releasesOf(json, why);
    ASSERT_TRUE(releases) << why;
    ASSERT_EQ(releases->size(), 1u);
    const FoundRelease& r = releases->front();
    EXPECT_EQ(r.id, "r1");
    EXPECT_EQ(r.title, "Bookends");
    EXPECT_EQ(r.artist, "Simon & Garfunkel") << "the credited names and the join phrase";
    EXPECT_EQ(r.date, "1994-05-02");
    EXPECT_EQ(r.country, "GB");
    ASSERT_EQ(r.media.size(), 2u);
    EXPECT_EQ(r.media[1].position, 2);
    EXPECT_EQ(r.media[1].discIds, std::vector<std::string>{disc.musicBrainz});
    ASSERT_EQ(r.media[1].tracks.size(), 3u);
    EXPECT_EQ(r.media[1].tracks[0].title, "Mrs. Robinson") << "the track's title before its recording's";
    EXPECT_EQ(r.media[1].tracks[0].artist, "Guest");
    EXPECT_EQ(r.media[1].tracks[1].artist, "") << "credited as the release";
    EXPECT_EQ(r.media[1].tracks[0].lengthMillis, 4133);
    EXPECT_EQ(r.media[0].tracks[4].lengthMillis, 1000) << "no length: the recording's";

    // The choice points into the parsed list, as the address comparison below shows, so the list
    // must outlive it and stay unchanged while it is in use.
    const ReleaseChoice c = chooseRelease(*releases, disc);
    ASSERT_TRUE(c.release);
    EXPECT_EQ(c.medium, &r.media[1]) << "the medium of the disc, not the release's first";
    EXPECT_TRUE(c.byDiscId);
    const DiscNames names = namesOf(c, disc);
    EXPECT_EQ(names.title, "Bookends");
    EXPECT_EQ(names.performer, "Simon & Garfunkel");
    ASSERT_EQ(names.tracks.size(), 3u);
    EXPECT_EQ(names.track(1)->title, "Mrs. Robinson");
    EXPECT_EQ(names.track(1)->performer, "Guest");
    EXPECT_EQ(names.track(3)->title, "The Boxer");

    // A fuzzy answer (by the table, the ID unknown) lists releases without the disc.
    const std::string fuzzy = R"({"release-count": 1, "release-offset": 0, "releases": [)" +
                              release("r2", "Like It", medium(1, {"someotherid"}, exactTracks())) + "]}";
    // This answer has no ID at its top and its medium lists another disc, so the release can be
    // accepted only for its lengths, which fit exactly.
    const auto found = releasesOf(fuzzy, why);
    ASSERT_TRUE(found) << why;
    const ReleaseChoice near = chooseRelease(*found, disc);
    ASSERT_TRUE(near.release);
    EXPECT_FALSE(near.byDiscId);
}

// The rows pin down a ranking: a medium with another track count is out, the disc's ID outranks
// better lengths, closer lengths decide among releases with the ID, and a tie goes to the earlier
// one.
TEST(LookupAnswer, TheReleaseThatFitsTheDiscBestIsChosen)
{
    // The disc's numbers start at 3 while the service's positions start at 1, so the checks at the
    // end can tell which of the two the names use.
    const DiscIdentity disc = testDisc(3);
    // Each track is 2000 ms longer than in exactTracks, as in 4133 + 2000 = 6133; off1s does the
    // same with 1000 ms.
    const std::vector<std::string> off2s{track(1, "x", "6133"), track(2, "y", "4666"), track(3, "z", "5000")};
    const std::vector<std::string> off1s{track(1, "x", "5133"), track(2, "y", "3666"), track(3, "z", "4000")};
    const std::vector<std::string> unknown{track(1, "x", "null"), track(2, "y", "null"), track(3, "z", "null")};
    // Only the first track is out, by 14133 - 4133 = 10000 ms. The other two are exact, so one bad
    // length is enough to rule out a release without the ID.
    const std::vector<std::string> far{track(1, "x", "14133"), track(2, "y", "2666"), track(3, "z", "3000")};
    const std::vector<std::string> two{track(1, "x", "4133"), track(2, "y", "2666")};
    const std::string& id = disc.musicBrainz;
    const struct {
        const char* what;
        std::vector<std::string> releases;
        const char* chosen;  // "" none
        // Counts the releases that could have been chosen, not just those with the ID: the second
        // row has one of each kind and expects 2. Unknown lengths still count when the ID is
        // there; a wrong track count does not.
        int candidates;
    } cases[] = {
        {"the exact lengths among several with the ID",
         {release("a", "A", medium(1, {id}, off2s)), release("b", "B", medium(1, {id}, exactTracks())),
          release("c", "C", medium(1, {id}, off1s))},
         "b", 3},
        {"the ID before better lengths without it",
         {release("a", "A", medium(1, {"other"}, exactTracks())), release("b", "B", medium(1, {id}, off2s))}, "b", 2},
        {"the first of equals", {release("a", "A", medium(1, {id}, off1s)), release("b", "B", medium(1, {id}, off1s))}, "a", 2},
        {"lengths unknown count against", {release("a", "A", medium(1, {id}, unknown)), release("b", "B", medium(1, {id}, off2s))}, "b", 2},
        {"never another track count", {release("a", "A", medium(1, {id}, two))}, "", 0},
        {"without the ID only when every length is near", {release("a", "A", medium(1, {"other"}, far))}, "", 0},
        {"without the ID not when no length is known", {release("a", "A", medium(1, {"other"}, unknown))}, "", 0},
        {"no release at all", {}, "", 0},
    };
    for (const auto& c : cases) {
        std::string why;
        // The answer carries the disc's ID at its top in every row, even where the medium lists
        // "other". A match has to come from the medium's own list, or those rows would choose a
        // release.
        const auto releases = releasesOf(discAnswer(id, c.releases), why);
        ASSERT_TRUE(releases) << c.what << ": " << why;
        const ReleaseChoice choice = chooseRelease(*releases, disc);
        EXPECT_EQ(choice.release ? choice.release->id : "", c.chosen) << c.what;
        EXPECT_EQ(choice.candidates, c.candidates) << c.what;
        if (choice.release) {
            const DiscNames names = namesOf(choice, disc);
            ASSERT_EQ(names.tracks.size(), 3u) << c.what;
            EXPECT_EQ(names.tracks[0].number, 3) << "numbered as the disc's tracks";
            EXPECT_EQ(names.tracks[2].number, 5);
        }
    }
}

TEST(LookupAnswer, WhatIsNotTheServicesAnswerIsRefusedOrPassedOver)
{
    const std::string good = discAnswer("id", {release("r", "T", medium(1, {"id"}, exactTracks()))});
    // The nesting rows are about depth: 100000 levels could exhaust the stack of a parser that
    // recurses without a limit, and 40 levels inside the release list must be refused too,
    // although a stray number or null there is merely passed over. The invalid bytes need an
    // ordinary literal, since a raw one would keep the escapes as text.
    const struct {
        const char* what;
        std::string json;
    } refused[] = {
        {"nothing", ""},
        {"no JSON", "<html><body>503 Service Temporarily Unavailable</body></html>"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"a list", "[]"},
        {"no releases", R"({"id": "x"})"},
        {"the service's error", R"({"error": "Not Found", "help": "For usage, please see: https://musicbrainz.org/development/mmd"})"},
        {"releases that are no list", R"({"releases": {"id": "r"}})"},
        {"nested deeper than any answer", std::string(100000, '[') + std::string(100000, ']')},
        {"nested in a release", R"({"releases": [)" + std::string(40, '[') + std::string(40, ']') + "]}"},
        {"bytes that are not UTF-8", "{\"releases\": [{\"title\": \"\xff\xfe\"}]}"},
        {"a string never closed", R"({"releases": [{"title": "abc)"},
    };
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(releasesOf(c.json, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // Wrong types inside a release are no names, never a fault.
    const struct {
        const char* what;
        std::string json;
    } odd[] = {
        {"numbers for texts", R"({"releases": [{"id": 5, "title": 7, "artist-credit": [{"name": 3}], "media": [{"tracks": [{"title": 1, "length": "long"}]}]}]})"},
        {"lengths out of range", R"({"releases": [{"media": [{"tracks": [{"length": -5}, {"length": 1e308}, {"length": 18446744073709551615}, {"length": 2.5}]}]}]})"},
        {"objects for lists", R"({"releases": [{"artist-credit": {"name": "x"}, "media": {"tracks": []}}, 5, null, "r"]})"},
        {"a medium of more tracks than a disc holds", R"({"releases": [{"media": [{"tracks": [)" + [] {
             std::string t;
             for (int i = 0; i < 150; ++i)
                 t += (i ? "," : "") + std::string("{}");
             return t;
         }() + "]}]}]}"},
    };
    for (const auto& c : odd) {
        std::string why;
        const auto releases = releasesOf(c.json, why);
        ASSERT_TRUE(releases) << c.what << ": " << why;
        // No row holds a medium with the test disc's three tracks, so the track count alone rules
        // them all out.
        EXPECT_FALSE(chooseRelease(*releases, testDisc()).release) << c.what;
        for (const FoundRelease& r : *releases)
            for (const FoundMedium& m : r.media) {
                EXPECT_LE(m.tracks.size(), 99u) << c.what;
                for (const FoundTrack& t : m.tracks) {
                    EXPECT_EQ(t.title, "") << c.what;
                    // The 2 is 2.5 with its fraction dropped; -1 stands for no usable length, as
                    // for -5 or the text "long". Huge values such as 1e308 must be range-checked
                    // before conversion, because a double too large for the integer type has no
                    // defined result in C++.
                    EXPECT_TRUE(t.lengthMillis == -1 || t.lengthMillis == 2) << c.what << ": " << t.lengthMillis;
                }
            }
    }
    // Texts are bounded.
    std::string why;
    // An overlong title is cut, not refused: the release is still returned, with at most 1000
    // bytes of it.
    const auto longTitle = releasesOf(R"({"releases": [{"title": ")" + std::string(100000, 'a') + R"("}]})", why);
    ASSERT_TRUE(longTitle);
    EXPECT_LE(longTitle->front().title.size(), 1000u);
}

// mergedNames takes the disc's own names first and the looked-up ones second. It works field by
// field: an own value stays unless it is empty or a title made from a file name, and the found
// value fills the gap.
TEST(LookupNames, TheDiscsOwnNamesWinAndNamesMadeOfFileNamesGiveWay)
{
    DiscNames found;
    found.title = "Bookends";
    found.performer = "Simon & Garfunkel";
    found.tracks = {{1, "Mrs. Robinson", "Guest", {}}, {2, "America", "Simon & Garfunkel", {}}};

    DiscNames folder;  // a folder of untagged files: its names are its files'
    folder.title = "rips";
    folder.titleFromFileName = true;
    folder.tracks = {{1, "01", "", {}, true}, {2, "02", "", {}, true}};
    // Every title here is filled in but flagged as a file's name, so none counts as the disc's
    // own.
    EXPECT_FALSE(hasOwnNames(folder));
    const DiscNames merged = mergedNames(folder, found);
    EXPECT_EQ(merged.title, "Bookends");
    // The flag has to go with the old title; left set, it would mark the looked-up title as one
    // that may be replaced.
    EXPECT_FALSE(merged.titleFromFileName);
    EXPECT_EQ(merged.track(1)->title, "Mrs. Robinson");
    EXPECT_EQ(merged.track(2)->performer, "Simon & Garfunkel");

    DiscNames tagged;  // one track tagged, the album named by a sheet
    tagged.title = "My Title";
    tagged.catalogue = "0724385356926";
    // Track 1 is missing and track 2 has no performer, so the merge must add one whole track and
    // fill a single field of the other.
    tagged.tracks = {{2, "Own Two", "", "USEM39600078"}};
    EXPECT_TRUE(hasOwnNames(tagged));
    const DiscNames mixed = mergedNames(tagged, found);
    EXPECT_EQ(mixed.title, "My Title");
    EXPECT_EQ(mixed.performer, "Simon & Garfunkel") << "what the disc does not say is filled in";
    EXPECT_EQ(mixed.catalogue, "0724385356926");
    ASSERT_EQ(mixed.tracks.size(), 2u);
    EXPECT_EQ(mixed.tracks[0].number, 1) << "in track order";
    EXPECT_EQ(mixed.track(2)->title, "Own Two");
    EXPECT_EQ(mixed.track(2)->isrc, "USEM39600078");
    EXPECT_EQ(mixed.track(2)->performer, "Simon & Garfunkel");

    DiscNames numbersOnly;
    numbersOnly.catalogue = "0724385356926";
    numbersOnly.tracks = {{1, "", "", "USEM39600078"}};
    EXPECT_FALSE(hasOwnNames(numbersOnly)) << "a catalogue number and ISRCs are no names";
    DiscNames performerOnly;
    performerOnly.tracks = {{1, "", "Someone", {}}};
    EXPECT_TRUE(hasOwnNames(performerOnly));
}

}  // namespace
}  // namespace zemo
