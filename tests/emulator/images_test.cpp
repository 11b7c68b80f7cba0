/*
 * Writes small disc images and sheets into a temporary folder, opens them through openDisc and
 * compares the resulting Media with what went in. Track positions, control bits and the lead-out
 * are checked against tables by expectLayout; the sound is read a sector at a time by sectorOf and
 * matched to the source samples. Positions are absolute disc frames in which an image begins at
 * 150, so image sector n is read at 150 + n. The files a sheet names have to be written before the
 * sheet is opened. The last test needs no files and measures the built-in disc's tones.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "emulator/images/images.h"
#include "emulator/machine.h"
#include "emulator/media.h"
#include "emulator/images_test.h"
#include "emulator/sample_discs.h"
#include "platform/cdrom/linux_cdrom.h"

namespace zemo {
namespace {

using test::TempDir;

// Returns sector f as a vector, so that whole sectors can be compared in one check and printed
// when they differ. The buffer is zeroed first, so a sample that readAudio left unwritten would
// show as 0 and not as stray memory.
std::vector<std::int16_t> sectorOf(const Media& m, std::int32_t f)
{
    std::array<std::int16_t, samplesPerSector> s{};
    m.readAudio(f, s);
    return {s.begin(), s.end()};
}

// One track as a table row, in absolute frames: indexZero is where its pre-gap begins and start
// where its INDEX 01 lies, the two being equal when there is no pre-gap. The first track of each
// table here has 0 and 150. In control, 0x1 is pre-emphasis, 0x2 copying permitted and 0x4 a data
// track.
struct Expected {
    int number;
    std::int32_t indexZero;
    std::int32_t start;
    std::uint8_t control;
};

// The size check is an ASSERT because the loop indexes both lists by the same i. It leaves just
// this helper, so the calling test still goes on to its sound checks after a mismatch.
void expectLayout(const DiscLayout& d, const std::vector<Expected>& tracks, std::int32_t leadOut, const std::string& what)
{
    ASSERT_EQ(d.tracks.size(), tracks.size()) << what;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(d.tracks[i].number, tracks[i].number) << what << " track " << i;
        EXPECT_EQ(d.tracks[i].indexZero, tracks[i].indexZero) << what << " track " << i;
        EXPECT_EQ(d.tracks[i].start, tracks[i].start) << what << " track " << i;
        EXPECT_EQ(d.tracks[i].control, tracks[i].control) << what << " track " << i;
    }
    EXPECT_EQ(d.leadOut, leadOut) << what;
    EXPECT_TRUE(d.readable);
}

TEST(EmulatedImages, SampleImagesGiveTheirTracksFlagsAndLength)
{
    // cdda.bin and isofs-m1.bin hold 302 sectors each; image sector 0 is 00:02:00.
    TempDir dir;
    const test::SampleDiscs discs(dir);
    struct Case {
        std::string file;
        std::vector<Expected> tracks;
        std::int32_t leadOut;
    };
    // The second disc numbers its tracks 4 and 5: a sheet need not begin at track 1. Track 5 at
    // frame 300 is image sector 150.
    const Case cases[] = {
        {discs.cdda, {{1, 0, 150, 0x2}}, 150 + 302},  // named CDDA.BIN: found in lower case
        {discs.cdda45, {{4, 0, 150, 0x2}, {5, 300, 300, 0x2}}, 150 + 302},
        {discs.isofsCue, {{1, 0, 150, 0x4}}, 150 + 302},
        {discs.isofsToc, {{1, 0, 150, 0x4}}, 150 + 302},
        {discs.cddaToc, {{1, 0, 150, 0x2}}, 150 + 25},  // 25 frames from byte 200
    };
    for (const Case& c : cases) {
        const auto media = openDisc(c.file);
        expectLayout(media->layout(), c.tracks, c.leadOut, c.file);
    }
    // The cue sheet's audio is the bin file's bytes as little-endian samples.
    std::ifstream bin(discs.cddaBin, std::ios::binary);
    std::vector<char> raw(2352 * 3);
    // Image sector 200 plays at frame 350, so the three sectors read here are compared with frames
    // 350 to 352.
    bin.seekg(2352 * 200);
    bin.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    const auto cue = openDisc(discs.cdda);
    for (int k = 0; k < 3; ++k) {
        const auto s = sectorOf(*cue, 150 + 200 + k);
        // 97 is odd, so the steps 0, 97, 194 and so on fall on left and right samples in turn, 13
        // of a sector's 1176. Each byte is made unsigned before the two are joined, since a
        // negative char would fill the high bits with ones.
        for (std::size_t i = 0; i < s.size(); i += 97)
            ASSERT_EQ(static_cast<std::uint16_t>(s[i]),
                      static_cast<std::uint8_t>(raw[2352 * k + 2 * i]) |
                          static_cast<std::uint8_t>(raw[2352 * k + 2 * i + 1]) << 8);
    }
}

TEST(EmulatedImages, BadImagesAreRefusedWithOneLineNamingTheFileAndTheFault)
{
    TempDir dir;
    const test::SampleDiscs discs(dir);
    // Ten sectors, so positions 00:00:00 to 00:00:09 lie inside the file and the 00:00:20 below
    // lies past its end.
    dir.write("short.bin", std::string(2352 * 10, '\1'));
    dir.write("short.cue", "FILE \"short.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                           " TRACK 02 AUDIO\n  INDEX 01 00:00:20\n");
    // Both positions are inside the file, which leaves their order as the fault: track 2 at frame
    // 2 after track 1 at frame 5.
    dir.write("backwards.cue", "FILE \"short.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:05\n"
                               " TRACK 02 AUDIO\n  INDEX 01 00:00:02\n");
    dir.write("missing.cue", "FILE \"gone.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    // Beginning at track 3 is not what is refused, as the disc that begins at track 4 shows above;
    // the step from 3 to 5 is.
    dir.write("numbers.cue", "FILE \"short.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n"
                             " TRACK 05 AUDIO\n  INDEX 01 00:00:05\n");
    dir.write("notracks.cue", "REM nothing here\n");
    // The length is given because the text holds a zero byte: a string made from the bare literal
    // would end after "FILE ".
    dir.write("binary.cue", std::string("FILE \0\1\2", 9));
    dir.write("notsound.wav", "RIFF but not really a sound file");
    dir.write("notsound.cue", "FILE \"notsound.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("album.mp4", "not a kind of disc");
    struct Case {
        std::string disc;
        std::string says;
    };
    const Case cases[] = {
        {discs.badMsf, "frame 100"},
        {discs.badMode, "unknown track mode \"MODE3_FORM1\""},
        {discs.t9Toc, "lies past the end of that file"},
        {dir.file("nosuch.cue"), "nosuch.cue"},
        {dir.file("nosuch.toc"), "nosuch.toc"},
        {dir.file("short.cue"), "past the end of that file"},
        {dir.file("backwards.cue"), "backwards"},
        {dir.file("missing.cue"), "gone.flac"},
        {dir.file("numbers.cue"), "track 4 should follow"},
        {dir.file("notracks.cue"), "names no tracks"},
        {dir.file("binary.cue"), "not text"},
        {dir.file("notsound.cue"), "notsound.wav"},
        {dir.file("album.mp4"), "neither an image"},
    };
    for (const Case& c : cases) {
        // A disc that opens is recorded as a failure and the loop goes on, so one run reports
        // every such case. An exception of another type is not caught here and ends the test as
        // failed.
        try {
            (void)openDisc(c.disc, &linuxCdromDrives());
            ADD_FAILURE() << c.disc << " was taken";
        } catch (const MachineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << c.disc << ": " << message;
            // When the fault lies in a file the sheet names, the message must give both names: for
            // missing.cue the expected fragment asks for gone.flac and this check for the sheet
            // itself.
            const std::string leaf = std::filesystem::path(c.disc).filename().string();
            EXPECT_NE(message.find(leaf), std::string::npos) << "names the file: " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(EmulatedImages, CueSheetsPlayEveryKindOfFileTheyName)
{
    TempDir dir;
    // Three tracks of 40, 30 and 20 sectors, in every arrangement a rip comes in.
    const auto t1 = test::noise(40, 1), t2 = test::noise(30, 2), t3 = test::noise(20, 3);
    // The reference for all three sheets: sectors 0 to 39 are track 1, 40 to 69 track 2 and 70 to
    // 89 track 3.
    std::vector<std::int16_t> album = t1;
    album.insert(album.end(), t2.begin(), t2.end());
    album.insert(album.end(), t3.begin(), t3.end());
    test::writeSound(dir.file("album.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, album);
    test::writeSound(dir.file("Track1.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, t1);
    test::writeSound(dir.file("track2.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, t2);
    test::writeSound(dir.file("track3.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, t3);
    // The last argument puts the high byte first, to agree with the MOTOROLA keyword in the sheet
    // below.
    test::writeRaw(dir.file("album.bin"), album, true);
    // One flac with a pre-gap (index 00) before tracks 2 and 3, the copy and
    // pre-emphasis flags; one file per track, named in another case; a
    // big-endian bin.
    dir.write("album.cue", "FILE \"album.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                           " TRACK 02 AUDIO\n  FLAGS DCP PRE\n  INDEX 00 00:00:35\n  INDEX 01 00:00:40\n"
                           " TRACK 03 AUDIO\n  INDEX 00 00:00:60\n  INDEX 01 00:00:70\n");
    dir.write("tracks.cue", "FILE \"TRACK1.WAV\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                            "FILE \"track2.flac\" FLAC\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                            "FILE \"track3.aiff\" AIFF\n TRACK 03 AUDIO\n  FLAGS DCP\n  INDEX 01 00:00:00\n");
    dir.write("motorola.cue", "FILE \"album.bin\" MOTOROLA\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                              " TRACK 02 AUDIO\n  PREGAP 00:00:10\n  INDEX 01 00:00:40\n"
                              " TRACK 03 AUDIO\n  INDEX 01 00:00:70\n");
    struct Case {
        const char* sheet;
        std::vector<Expected> tracks;
        std::int32_t leadOut;
        int silentFrames;  // a PREGAP the files do not hold, before track 2
    };
    // In album.cue, INDEX 00 at 35 and INDEX 01 at 40 become 185 and 190. In motorola.cue the 10
    // PREGAP frames are added to the disc without being in the file, so track 2 starts at 150 + 40
    // + 10 = 200, track 3 at 230, and the lead-out moves from 240 to 250.
    const Case cases[] = {
        {"album.cue", {{1, 0, 150, 0}, {2, 185, 190, 0x3}, {3, 210, 220, 0}}, 240, 0},
        {"tracks.cue", {{1, 0, 150, 0}, {2, 190, 190, 0}, {3, 220, 220, 0x2}}, 240, 0},
        {"motorola.cue", {{1, 0, 150, 0}, {2, 190, 200, 0}, {3, 230, 230, 0}}, 250, 10},
    };
    for (const Case& c : cases) {
        const auto media = openDisc(dir.file(c.sheet));
        expectLayout(media->layout(), c.tracks, c.leadOut, c.sheet);
        // Every sector sounds as the source holds it, the PREGAP silent.
        for (int k = 0; k < 90 + c.silentFrames; ++k) {
            int source = k;
            // With 10 silent frames, k from 40 to 49 must read as silence, and k = 50 is source
            // sector 40, the first of track 2.
            if (c.silentFrames > 0 && k >= 40) {
                if (k < 40 + c.silentFrames) {
                    EXPECT_EQ(sectorOf(*media, 150 + k), std::vector<std::int16_t>(samplesPerSector, 0)) << c.sheet;
                    continue;
                }
                source = k - c.silentFrames;
            }
            ASSERT_EQ(sectorOf(*media, 150 + k), test::slice(album, source, 1)) << c.sheet << " sector " << k;
        }
    }
}

TEST(EmulatedImages, ADataTrackPlaysAsSilenceWithControlFour)
{
    TempDir dir;
    const auto audio = test::noise(60, 7);
    // The data track's sectors hold noise as well, so the silence expected from it below has to
    // come from its mode and not from the file's bytes.
    test::writeRaw(dir.file("mixed.bin"), audio);
    dir.write("mixed.cue", "FILE \"mixed.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                           " TRACK 02 AUDIO\n  INDEX 00 00:00:28\n  INDEX 01 00:00:30\n");
    const auto media = openDisc(dir.file("mixed.cue"));
    expectLayout(media->layout(), {{1, 0, 150, 0x4}, {2, 178, 180, 0}}, 210, "mixed.cue");
    EXPECT_EQ(sectorOf(*media, 160), std::vector<std::int16_t>(samplesPerSector, 0));
    // Frame 185 is five frames into track 2 and image sector 35, which shows that the silenced
    // sectors still count towards the position in the file.
    EXPECT_EQ(sectorOf(*media, 185), test::slice(audio, 35, 1));
}

// A raw file's sheet times count a data track's sectors at the size of its
// mode: 30 data sectors of 2048 bytes take 30 frames of the disc, and audio
// after them in the same file starts 30 x 2048 bytes in, not 30 x 2352.
TEST(EmulatedImages, DataSectorsOfEverySizeKeepTheDiscLayoutAndTheAudioAfterThem)
{
    TempDir dir;
    const auto audio = test::noise(40, 9);
    test::writeRaw(dir.file("audio.bin"), audio);
    // The audio is read back as bytes so that it can be appended unchanged to data of any sector
    // size.
    std::ifstream in(dir.file("audio.bin"), std::ios::binary);
    const std::string audioBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& [mode, size] : {std::pair{"MODE1/2048", 2048}, {"MODE2/2324", 2324}, {"MODE2/2336", 2336},
                                     {"MODE1/2352", 2352}, {"CDI/2352", 2352}}) {
        const std::string data(static_cast<std::size_t>(30 * size), '\x5A');  // loud, were it heard
        // Each mode writes over the same file names, so the sheets and data have to be written
        // again before the discs are opened.
        dir.write("data.iso", data);
        dir.write("mixed.bin", data + audioBytes);
        const std::string track1 = std::string(" TRACK 01 ") + mode + "\n  INDEX 01 00:00:00\n";
        dir.write("one.cue", "FILE \"mixed.bin\" BINARY\n" + track1 +
                                 " TRACK 02 AUDIO\n  INDEX 00 00:00:30\n  INDEX 01 00:00:32\n");
        dir.write("two.cue", "FILE \"data.iso\" BINARY\n" + track1 +
                                 "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
        // Both sheets put 30 data sectors before 40 audio sectors, so the lead-out is 150 + 70 =
        // 220 for every mode. They differ in track 2: one.cue has two frames between INDEX 00 and
        // INDEX 01, two.cue has no pre-gap.
        const struct {
            const char* sheet;
            std::int32_t indexZero;
            std::int32_t start;
        } cases[] = {{"one.cue", 180, 182}, {"two.cue", 180, 180}};
        for (const auto& c : cases) {
            const std::string what = std::string(c.sheet) + " with " + mode;
            const auto media = openDisc(dir.file(c.sheet));
            expectLayout(media->layout(), {{1, 0, 150, 0x4}, {2, c.indexZero, c.start, 0}}, 220, what);
            EXPECT_EQ(sectorOf(*media, 165), std::vector<std::int16_t>(samplesPerSector, 0)) << what;
            // Frame 180 is track 2's index 0 in both sheets, so the two pre-gap sectors of one.cue
            // are compared as audio too. A file offset reckoned with another sector size would
            // already show at k = 0.
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(sectorOf(*media, 180 + k), test::slice(audio, k, 1)) << what << " audio sector " << k;
        }
    }
}

TEST(EmulatedImages, TheBuiltInDiscSoundsAQuietToneOfItsOwnOnEachTrack)
{
    const auto disc = builtInDisc();
    const DiscLayout& d = disc->layout();
    EXPECT_EQ(sectorOf(*disc, 10), std::vector<std::int16_t>(samplesPerSector, 0)) << "the pre-gap is silent";
    std::vector<int> crossings;
    for (const DiscTrack& t : d.tracks) {
        // One second from the track's start, across the second's turn too.
        int zeroCrossings = 0, loudest = 0, biggestStep = 0;
        std::int16_t previous = 0;
        bool leftDiffers = false;
        // 75 sectors make the second and five more carry on past its end. Loudness and steps are
        // taken over all 80, crossings over the first 75 so that they count one second exactly.
        for (int k = 0; k < 80; ++k) {
            const auto s = sectorOf(*disc, t.start + k);
            for (std::size_t i = 0; i < s.size(); i += 2) {
                // Only left samples are followed. The very first has none before it and is
                // skipped; at the start of each later sector, previous is still the last left
                // sample of the sector before, so the joins are measured as well.
                if (k < 75 && i + k > 0 && (previous < 0) != (s[i] < 0))
                    ++zeroCrossings;
                if (k > 0 || i > 0)
                    biggestStep = std::max(biggestStep, std::abs(s[i] - previous));
                previous = s[i];
                loudest = std::max(loudest, std::abs(static_cast<int>(s[i])));
                leftDiffers = leftDiffers || s[i] != s[i + 1];
            }
        }
        EXPECT_LT(loudest, 4000) << "quiet, track " << t.number;
        EXPECT_GT(loudest, 500) << "heard, track " << t.number;
        EXPECT_LT(biggestStep, 200) << "no click, track " << t.number;
        EXPECT_TRUE(leftDiffers) << "left and right differ, track " << t.number;
        crossings.push_back(zeroCrossings);
    }
    // A tone crosses zero twice a cycle, so over one second more than 10 extra crossings means a
    // pitch at least about 5 Hz higher.
    for (std::size_t i = 1; i < crossings.size(); ++i)
        EXPECT_GT(crossings[i], crossings[i - 1] + 10) << "each track higher than the one before";
}

}  // namespace
}  // namespace zemo
