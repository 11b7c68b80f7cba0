// A disc's identity from its table of contents: the disc IDs of tables whose
// IDs libdiscid's own documentation and tests give, the data tracks an
// enhanced CD adds, and one disc built here giving the same ID through every
// medium that can hold it.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "desktop/lookup/lookup.h"
#include "emulator/images_test.h"
#include "emulator/media.h"

namespace zemo {
namespace {

// A layout of audio tracks 1..n starting at these frames (absolute, 150 is 00:02:00).
DiscLayout layoutOf(const std::vector<std::int32_t>& starts, std::int32_t leadOut, int first = 1)
{
    DiscLayout l;
    for (std::size_t i = 0; i < starts.size(); ++i)
        l.tracks.push_back({first + static_cast<int>(i), starts[i], starts[i], 0, {}});
    l.leadOut = leadOut;
    return l;
}

// libdiscid's own example of a put: 22 tracks, and the IDs it gives for them.
const std::vector<std::int32_t> documentedStarts{150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,
                                                 107270, 123552, 135522, 148422, 161197, 174790, 192022, 205545,
                                                 218010, 228700, 239590, 255470, 266932, 288750};
constexpr std::int32_t documentedLeadOut = 303602;

// The freedb ID by its own rule, for a check that does not go through
// libdiscid: the digit sums of the tracks' start seconds, the disc's
// seconds and the track count.
std::string freedbByHand(const std::vector<std::int32_t>& starts, std::int32_t leadOut)
{
    unsigned sum = 0;
    for (const std::int32_t s : starts)
        for (int seconds = s / 75; seconds > 0; seconds /= 10)
            sum += static_cast<unsigned>(seconds % 10);
    const unsigned length = static_cast<unsigned>(leadOut / 75 - starts.front() / 75);
    const unsigned id = (sum % 255) << 24 | length << 8 | static_cast<unsigned>(starts.size());
    char text[9];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

TEST(DiscId, TheDocumentedTablesGiveTheirDocumentedIds)
{
    const auto id = discIdentityOf(layoutOf(documentedStarts, documentedLeadOut));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->musicBrainz, "xUp1F2NkfP8s8jaeFn_Av3jNEI4-");
    EXPECT_EQ(id->freedb, "370fce16");
    EXPECT_EQ(id->toc, "1 22 303602 150 9700 25887 39297 53795 63735 77517 94877 107270 123552 135522 148422 "
                       "161197 174790 192022 205545 218010 228700 239590 255470 266932 288750");
    EXPECT_EQ(id->submission.rfind("http://musicbrainz.org/cdtoc/attach?id=xUp1F2NkfP8s8jaeFn_Av3jNEI4-&tracks=22&toc=1+22+303602+150+", 0), 0u)
        << id->submission;
    EXPECT_EQ(id->trackCount(), 22);
    EXPECT_EQ(id->trackMillis(0), (9700 - 150) * 1000 / 75);
    EXPECT_EQ(id->trackMillis(21), (303602 - 288750) * 1000 / 75);

    // The table libdiscid's header gives as its example of a TOC string, and
    // the freedb ID of both tables by freedb's rule.
    const std::vector<std::int32_t> seven{150, 22460, 50197, 80614, 100828, 133318, 144712};
    const auto other = discIdentityOf(layoutOf(seven, 164900));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->toc, "1 7 164900 150 22460 50197 80614 100828 133318 144712");
    EXPECT_EQ(other->freedb, freedbByHand(seven, 164900));
    EXPECT_EQ(id->freedb, freedbByHand(documentedStarts, documentedLeadOut));
    EXPECT_NE(other->musicBrainz, id->musicBrainz);
}

TEST(DiscId, DataTracksAndTablesThatIdentifyNoDisc)
{
    // An enhanced CD: the same audio, then a data track in a second session
    // (11400 frames after the first session's end) up to a later lead-out.
    DiscLayout enhanced = layoutOf(documentedStarts, 340000);
    enhanced.tracks.push_back({23, documentedLeadOut + 11400, documentedLeadOut + 11400, 0x4, {}});
    const auto id = discIdentityOf(enhanced);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->musicBrainz, "xUp1F2NkfP8s8jaeFn_Av3jNEI4-") << "the data track is left out";
    EXPECT_EQ(id->lastTrack, 22);
    EXPECT_EQ(id->leadOut, documentedLeadOut);

    // A data track first (a mixed-mode CD) stays: it is track 1 of the disc.
    DiscLayout mixed = layoutOf({150, 20000, 40000}, 60000);
    mixed.tracks[0].control = 0x4;
    const auto withData = discIdentityOf(mixed);
    ASSERT_TRUE(withData);
    EXPECT_EQ(withData->toc, "1 3 60000 150 20000 40000");

    // The first track need not be 1.
    const auto later = discIdentityOf(layoutOf({150, 20000}, 30000, 3));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->toc, "3 4 30000 150 20000");

    DiscLayout unreadable = layoutOf({150}, 1000);
    unreadable.readable = false;
    DiscLayout allData = layoutOf({150}, 1000);
    allData.tracks[0].control = 0x4;
    DiscLayout gap = layoutOf({150, 300}, 1000);
    gap.tracks[1].number = 3;  // tracks 1 and 3: no drive gives such a table
    const struct {
        const char* what;
        DiscLayout layout;
    } none[] = {
        {"no tracks", DiscLayout{}},
        {"an unreadable disc", unreadable},
        {"data alone", allData},
        {"a gap in the numbers", gap},
        {"a lead-out before the last track ends", layoutOf({150, 300}, 300)},
        {"longer than a disc", layoutOf({150}, 100 * 60 * 75)},
    };
    for (const auto& c : none)
        EXPECT_FALSE(discIdentityOf(c.layout)) << c.what;
}

// One disc of three tracks (4.10, 2.50 and 3 seconds after the standard
// pre-gap) in every medium that can hold it: the same disc ID from each.
TEST(DiscId, OneDiscGivesOneIdThroughEveryMedium)
{
    const std::vector<int> lengths{310, 200, 225};
    const int sectors = std::accumulate(lengths.begin(), lengths.end(), 0);
    const auto sound = test::noise(sectors, 5);
    test::TempDir dir;

    // A cue sheet with one file; a second with a pre-gap of track 2 (index 0) marked in it.
    test::writeRaw(dir.file("album.bin"), sound);
    dir.write("album.cue", "FILE \"album.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                           " TRACK 02 AUDIO\n  INDEX 01 00:04:10\n TRACK 03 AUDIO\n  INDEX 01 00:06:60\n");
    dir.write("gaps.cue", "FILE \"album.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                          " TRACK 02 AUDIO\n  INDEX 00 00:03:00\n  INDEX 01 00:04:10\n"
                          " TRACK 03 AUDIO\n  INDEX 01 00:06:60\n");
    // A cdrdao TOC sheet over big-endian samples.
    test::writeRaw(dir.file("rip.raw"), sound, true);
    dir.write("rip.toc", "CD_DA\nTRACK AUDIO\nFILE \"rip.raw\" 0 00:04:10\nTRACK AUDIO\nFILE \"rip.raw\" 00:04:10 00:02:50\n"
                         "TRACK AUDIO\nFILE \"rip.raw\" 00:06:60 00:03:00\n");
    // A folder of a WAV file a track, and a FLAC file each.
    std::filesystem::create_directories(dir.file("wav"));
    std::filesystem::create_directories(dir.file("flac"));
    int from = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const auto part = test::slice(sound, from, lengths[k]);
        const std::string name = "0" + std::to_string(k + 1);
        test::writeSound(dir.file("wav/" + name + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, part);
        test::writeSound(dir.file("flac/" + name + ".flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, part);
        from += lengths[k];
    }

    const auto reference = discIdentityOf(trackListDisc("0:04.10,0:02.50,0:03.00")->layout());
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->toc, "1 3 885 150 460 660");
    for (const std::string& disc : {dir.file("album.cue"), dir.file("gaps.cue"), dir.file("rip.toc"), dir.file("wav"),
                                   dir.file("flac"), "cdrom:" + dir.file("album.cue")}) {
        const auto id = discIdentityOf(openDisc(disc)->layout());
        ASSERT_TRUE(id) << disc;
        EXPECT_EQ(id->musicBrainz, reference->musicBrainz) << disc;
        EXPECT_EQ(id->freedb, reference->freedb) << disc;
    }
    // None of them names itself: the names of a folder's untagged files are its files' own.
    for (const std::string& disc : {dir.file("album.cue"), dir.file("rip.toc"), dir.file("wav"), dir.file("flac")})
        EXPECT_FALSE(hasOwnNames(openDisc(disc)->names())) << disc;
}

}  // namespace
}  // namespace zemo
