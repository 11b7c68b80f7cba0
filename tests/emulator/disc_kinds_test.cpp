// The kinds of disc a rip comes as, each through the emulated drive: the
// table of contents it reports, the Q record in each pre-gap, at each start
// and index and its control nibble, and the sound of the whole disc as the
// WAV file holds it, against the samples the files hold.

#include <gtest/gtest.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "emulator/disc_kinds.h"
#include "emulator/images/images.h"

namespace zemo {
namespace {

using test::DriveRun;
using test::TempDir;

struct Track {
    int number;
    std::int32_t indexZero;
    std::int32_t start;
    std::uint8_t control;
    std::vector<std::int32_t> indexes = {};
};

// The disc as the drive reports it, and its sound from 00:02:00 to the lead-out.
void expectDisc(const std::string& disc, const std::vector<Track>& tracks, std::int32_t leadOut,
                const std::vector<std::int16_t>& sound, const std::string& wav)
{
    SCOPED_TRACE(disc);
    DriveRun run(disc, wav);
    const auto [tocLeadOut, lastTrack] = run.toc();
    EXPECT_EQ(tocLeadOut, leadOut) << "the lead-out in the TOC block";
    EXPECT_EQ(lastTrack, tracks.back().number);
    for (const Track& t : tracks) {
        SCOPED_TRACE("track " + std::to_string(t.number));
        auto q = run.qAt(t.start);
        EXPECT_EQ(q[0], (t.control << 4) | 1) << "control nibble and ADR 1";
        EXPECT_EQ(q[1], toBcd(t.number));
        EXPECT_EQ(q[2], 1) << "index 1 at the start";
        q = run.qAt(t.start - 1);
        if (t.indexZero < t.start && t.number > 1) {
            EXPECT_EQ(q[1], toBcd(t.number)) << "the pre-gap is the track's";
            EXPECT_EQ(q[2], 0) << "index 0 in the pre-gap";
            EXPECT_EQ(test::qAbsolute(run.qAt(t.indexZero)), t.indexZero);
            EXPECT_EQ(run.qAt(t.indexZero)[2], 0);
            if (t.indexZero > 150) {
                EXPECT_NE(run.qAt(t.indexZero - 1)[1], toBcd(t.number)) << "the pre-gap starts where the sheet says";
            }
        } else if (t.number > 1) {
            EXPECT_EQ(q[1], toBcd(t.number - 1)) << "no pre-gap: the track before goes on to the start";
        }
        for (std::size_t k = 0; k < t.indexes.size(); ++k) {
            EXPECT_EQ(run.qAt(t.indexes[k])[2], toBcd(static_cast<int>(k) + 2)) << "index " << k + 2;
            EXPECT_EQ(run.qAt(t.indexes[k] - 1)[2], toBcd(static_cast<int>(k) + 1));
        }
    }
    ASSERT_EQ(sound.size(), static_cast<std::size_t>(leadOut - 150) * samplesPerSector);
    run.play(150, leadOut);
    run.clock.passSeconds((leadOut - 150) / 75.0 + 1.5);
    const auto out = run.samples();
    ASSERT_GE(out.size(), sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i)
        ASSERT_EQ(out[i], sound[i]) << "sample " << i << " (sector " << i / samplesPerSector << " from 00:02:00)";
}

TEST(DiscKinds, TocSheetsAsCdrdaoWritesThemPlayExactly)
{
    TempDir dir;
    // A rip as `cdrdao read-cd` makes it: one big-endian file, each track's
    // pre-gap at the head of its stretch of the file (START), CD-TEXT and the
    // flags; tracks of 40, 30 (10 of them pre-gap) and 20 (5) sectors.
    const auto rip = test::stamped(90, 1000);
    test::writeRaw(dir.file("data.bin"), rip, true);
    dir.write("rip.toc", R"(CD_DA

CATALOG "0724385356926"

CD_TEXT {
  LANGUAGE_MAP {
    0 : EN
  }

  LANGUAGE 0 {
    TITLE "Songs of the bus"
    PERFORMER "The Drives"
    DISC_ID ""
    UPC_EAN ""
    SIZE_INFO { 0,  1,  3,  0,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  3,
                7,  0,  0,  0,  0,  0,  0,  0,  9,  0,  0,  0,  0,  0,  0,  0,
                0,  0,  0,  0}
  }
}

// Track 1
TRACK AUDIO
COPY
NO PRE_EMPHASIS
TWO_CHANNEL_AUDIO
ISRC "USEM39600078"
CD_TEXT {
  LANGUAGE 0 {
    TITLE "Soft"
    PERFORMER "Drive 0"
  }
}
FILE "data.bin" 0 00:00:40


// Track 2
TRACK AUDIO
NO COPY
PRE_EMPHASIS
TWO_CHANNEL_AUDIO
CD_TEXT {
  LANGUAGE 0 {
    TITLE "Loud"
    PERFORMER "Drive 1"
  }
}
FILE "data.bin" 00:00:40 00:00:30
START 00:00:10


// Track 3
TRACK AUDIO
NO COPY
NO PRE_EMPHASIS
FOUR_CHANNEL_AUDIO
CD_TEXT {
  LANGUAGE 0 {
    TITLE "Lout\303\251"
    PERFORMER "Drive 2"
  }
}
FILE "data.bin" 00:00:70 00:00:20
START 00:00:05
INDEX 00:00:08
)");
    // One file per track, as a sheet written by hand: a raw file, a PREGAP of
    // silence before a WAVE file, and silence made the pre-gap by START before
    // a file read from its second sector on (counted in samples).
    const auto t1 = test::stamped(40, 2000), t2 = test::stamped(30, 3000), t3 = test::stamped(16, 4000);
    test::writeRaw(dir.file("t1.raw"), t1, true);
    test::writeSound(dir.file("t2.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, t2);
    test::writeRaw(dir.file("t3.raw"), t3, true);
    dir.write("tracks.toc", "CD_DA\n\nTRACK AUDIO\nFILE \"t1.raw\" 0\n\nTRACK AUDIO\nPREGAP 00:00:10\n"
                            "FILE \"t2.wav\" 0\n\nTRACK AUDIO\nSILENCE 00:00:04\nSTART\n"
                            "AUDIOFILE \"t3.raw\" #2352 0 8820\n");
    // A data track before the audio, then the audio after a pre-gap of silence,
    // the data file's audio taken from a byte offset past 30 data blocks.
    const auto audio = test::stamped(20, 5000);
    test::writeRaw(dir.file("mixed.bin"), audio, true);
    {
        std::ofstream data(dir.file("mixed.bin"), std::ios::binary | std::ios::trunc);
        data << std::string(30 * 2048, '\x5A');
    }
    {
        std::ofstream tail(dir.file("mixed.bin"), std::ios::binary | std::ios::app);
        std::ifstream raw;
        test::writeRaw(dir.file("audio.raw"), audio, true);
        raw.open(dir.file("audio.raw"), std::ios::binary);
        tail << raw.rdbuf();
    }
    dir.write("mixed.toc", "CD_ROM\n\nTRACK MODE1\nDATAFILE \"mixed.bin\" 00:00:30 // length in bytes: 61440\n"
                           "ZERO 00:00:02\n\nTRACK AUDIO\nSILENCE 00:00:03\nSTART\nFILE \"mixed.bin\" #61440 0\n");
    struct Case {
        const char* sheet;
        std::vector<Track> tracks;
        std::int32_t leadOut;
        std::vector<std::int16_t> sound;
    };
    const Case cases[] = {
        {"rip.toc", {{1, 0, 150, 0x2}, {2, 190, 200, 0x1}, {3, 220, 225, 0x8, {233}}}, 240, rip},
        {"tracks.toc", {{1, 0, 150, 0}, {2, 190, 200, 0}, {3, 230, 234, 0}}, 249,
         test::joined({t1, test::silence(10), t2, test::silence(4), test::slice(t3, 1, 15)})},
        {"mixed.toc", {{1, 0, 150, 0x4}, {2, 182, 185, 0}}, 205, test::joined({test::silence(35), audio})},
    };
    for (const Case& c : cases)
        expectDisc(dir.file(c.sheet), c.tracks, c.leadOut, c.sound, dir.file("out.wav"));

    // What the rip's sheet says of itself.
    const DiscNames names = openDisc(dir.file("rip.toc"))->names();
    EXPECT_EQ(names.title, "Songs of the bus");
    EXPECT_EQ(names.performer, "The Drives");
    EXPECT_EQ(names.catalogue, "0724385356926");
    ASSERT_EQ(names.tracks.size(), 3u);
    EXPECT_EQ(names.track(1)->isrc, "USEM39600078");
    EXPECT_EQ(names.track(2)->title, "Loud");
    EXPECT_EQ(names.track(3)->title, "Lout\xC3\xA9") << "an octal escape, UTF-8 as it stands";
    EXPECT_EQ(names.track(3)->performer, "Drive 2");
    const auto inputs = openDisc(dir.file("tracks.toc"))->inputFiles();
    EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()),
              (std::set<std::string>{dir.file("tracks.toc"), dir.file("t1.raw"), dir.file("t2.wav"), dir.file("t3.raw")}));
}

TEST(DiscKinds, AudioFilesAndFoldersPlayAsDiscs)
{
    TempDir dir;
    // 60 sectors and a half: the last sector of the track padded with silence.
    const auto album = test::stamped(61, 100);
    const std::vector<std::int16_t> music(album.begin(), album.end() - 294 * 2);
    const auto padded = test::joined({music, std::vector<std::int16_t>(294 * 2, 0)});
    test::writeSoundFile(dir.file("plain.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(music),
                         {"Soft", "The Drives", "Songs of the bus"});
    // The same with its own cue sheet: track 2 at sector 20 after a 5-sector
    // pre-gap, with pre-emphasis; track 3 at 45, index 2 at 50.
    test::writeSoundFile(dir.file("sheet.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(music));
    test::addFlacCueSheet(dir.file("sheet.flac"),
                          {{1, 0, {{1, 0}}, "USEM39600078"},
                           {2, 15 * 588, {{0, 0}, {1, 5 * 588}}, "", true},
                           {3, 45 * 588, {{1, 0}, {2, 5 * 588}}, ""}},
                          music.size() / 2, "0724385356926");
    // A cue sheet as a tag, naming the file it came from by another name.
    test::writeSoundFile(dir.file("tagged.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(music));
    test::addFlacCueTag(dir.file("tagged.flac"),
                        "PERFORMER \"The Drives\"\nTITLE \"Tagged\"\nFILE \"album.wav\" WAVE\n TRACK 01 AUDIO\n"
                        "  TITLE \"One\"\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  TITLE \"Two\"\n  FLAGS DCP\n"
                        "  INDEX 00 00:00:30\n  INDEX 01 00:00:32\n");
    // 24 bits, rounded to 16; mono on both sides.
    std::vector<int> deep;
    std::vector<std::int16_t> deepSound;
    for (std::size_t i = 0; i < 40 * 1176; ++i) {
        const int v24 = static_cast<int>((i * 2654435761u) % 16000000) - 8000000;
        deep.push_back(v24 * 256);
        deepSound.push_back(static_cast<std::int16_t>(std::clamp(static_cast<int>(std::lrint(v24 / 256.0)), -32768, 32767)));
    }
    test::writeSoundFile(dir.file("deep.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, cdSampleRate, 2, deep);
    std::vector<int> mono;
    std::vector<std::int16_t> monoSound;
    for (int i = 0; i < 30 * 588; ++i) {
        mono.push_back((i % 3000 - 1500) * 65536);
        monoSound.push_back(static_cast<std::int16_t>(i % 3000 - 1500));
        monoSound.push_back(static_cast<std::int16_t>(i % 3000 - 1500));
    }
    test::writeSoundFile(dir.file("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 1, mono);
    // A folder: numbers in names count as numbers; what is not a sound file,
    // a hidden file and a FIFO named like a sound file are passed over.
    const auto a = test::stamped(10, 200), b = test::stamped(12, 300), c = test::stamped(14, 400);
    std::filesystem::create_directories(dir.file("album"));
    test::writeSoundFile(dir.file("album/1 a.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(a));
    test::writeSoundFile(dir.file("album/2 b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(b),
                         {"Bee", "The Drives", "Folder"});
    test::writeSoundFile(dir.file("album/10 c.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(c));
    dir.write("album/cover.jpg", "not sound");
    test::writeSoundFile(dir.file("album/.hidden.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 2, test::asInts(a));
    ASSERT_EQ(::mkfifo(dir.file("album/3 pipe.wav").c_str(), 0600), 0);

    struct Case {
        const char* disc;
        std::vector<Track> tracks;
        std::int32_t leadOut;
        std::vector<std::int16_t> sound;
    };
    const Case cases[] = {
        {"plain.flac", {{1, 0, 150, 0}}, 211, padded},
        {"sheet.flac", {{1, 0, 150, 0}, {2, 165, 170, 0x1}, {3, 195, 195, 0, {200}}}, 211, padded},
        {"tagged.flac", {{1, 0, 150, 0}, {2, 180, 182, 0x2}}, 211, padded},
        {"deep.wav", {{1, 0, 150, 0}}, 190, deepSound},
        {"mono.wav", {{1, 0, 150, 0}}, 180, monoSound},
        {"album", {{1, 0, 150, 0}, {2, 160, 160, 0}, {3, 172, 172, 0}}, 186, test::joined({a, b, c})},
    };
    for (const Case& k : cases)
        expectDisc(dir.file(k.disc), k.tracks, k.leadOut, k.sound, dir.file("out.wav"));

    // What each says of itself.
    const DiscNames plain = openDisc(dir.file("plain.flac"))->names();
    EXPECT_EQ(plain.title, "Songs of the bus");
    EXPECT_EQ(plain.performer, "The Drives");
    ASSERT_NE(plain.track(1), nullptr);
    EXPECT_EQ(plain.track(1)->title, "Soft");
    const DiscNames sheet = openDisc(dir.file("sheet.flac"))->names();
    EXPECT_EQ(sheet.catalogue, "0724385356926");
    ASSERT_NE(sheet.track(1), nullptr);
    EXPECT_EQ(sheet.track(1)->isrc, "USEM39600078");
    const DiscNames tagged = openDisc(dir.file("tagged.flac"))->names();
    EXPECT_EQ(tagged.title, "Tagged");
    ASSERT_NE(tagged.track(2), nullptr);
    EXPECT_EQ(tagged.track(2)->title, "Two");
    const auto folder = openDisc(dir.file("album"));
    EXPECT_EQ(folder->names().title, "Folder");
    EXPECT_EQ(folder->names().performer, "The Drives");
    ASSERT_NE(folder->names().track(1), nullptr);
    EXPECT_EQ(folder->names().track(1)->title, "1 a") << "a file without a title is called by its name";
    EXPECT_EQ(folder->names().track(2)->title, "Bee");
    EXPECT_EQ(folder->inputFiles(),
              (std::vector<std::string>{dir.file("album/1 a.aiff"), dir.file("album/2 b.wav"), dir.file("album/10 c.flac")}));
}

// A file at 48 kHz is converted as libsamplerate converts it, so it plays at
// its own speed and pitch: read sector by sector, it is the same sound as
// the whole file converted in one call. After a jump the converter starts
// afresh and settles on the same sound to within a unit of the last bit (its
// phase is worked out anew, not added up from the start).
TEST(DiscKinds, ASoundFileAtAnotherRateIsConvertedNotPlayedAtTheWrongSpeed)
{
    TempDir dir;
    constexpr int inputFrames = 48000 * 2;  // two seconds
    std::vector<int> samples;
    std::vector<float> floats;
    for (int i = 0; i < inputFrames; ++i) {
        // A 441 Hz tone on the left, 1 kHz on the right.
        const double l = 0.5 * std::sin(2 * 3.14159265358979 * 441.0 * i / 48000.0);
        const double r = 0.3 * std::sin(2 * 3.14159265358979 * 1000.0 * i / 48000.0);
        for (const double v : {l, r}) {
            const auto s16 = static_cast<std::int16_t>(std::lrint(v * 32767));
            samples.push_back(s16 * 65536);
            floats.push_back(static_cast<float>(s16) / 32768.0f);
        }
    }
    test::writeSoundFile(dir.file("tone48.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, samples);
    std::vector<float> converted(static_cast<std::size_t>(inputFrames) * 2);
    SRC_DATA d{};
    d.data_in = floats.data();
    d.input_frames = inputFrames;
    d.data_out = converted.data();
    d.output_frames = inputFrames;
    d.src_ratio = static_cast<double>(cdSampleRate) / 48000.0;
    ASSERT_EQ(src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 2), 0);
    std::vector<short> want(static_cast<std::size_t>(d.output_frames_gen) * 2);
    src_float_to_short_array(converted.data(), want.data(), static_cast<int>(want.size()));
    EXPECT_NEAR(d.output_frames_gen, 88200, 2) << "two seconds at 44.1 kHz";

    const auto disc = openDisc(dir.file("tone48.wav"));
    EXPECT_EQ(disc->layout().leadOut, 150 + 150) << "two seconds long, not 2 x 48000 / 44100";
    // Ogg Opus is always 48 kHz: converted the same way.
    test::writeSoundFile(dir.file("tone.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, samples);
    EXPECT_NEAR(openDisc(dir.file("tone.opus"))->layout().leadOut, 150 + 150, 2) << "two seconds of Opus";
    DriveRun run(dir.file("tone48.wav"), dir.file("out.wav"));
    run.play(150, 300);
    run.clock.passSeconds(3.5);
    const auto out = run.samples();
    ASSERT_GE(out.size(), want.size() - 200);
    int worst = 0;
    for (std::size_t i = 0; i + 200 < want.size(); ++i)
        worst = std::max(worst, std::abs(out[i] - want[i]));
    EXPECT_EQ(worst, 0) << "libsamplerate's own conversion";

    // A jump into the middle starts the converter afresh and settles on the same sound.
    DriveRun jump(dir.file("tone48.wav"), dir.file("jump.wav"));
    jump.play(225, 300);
    jump.clock.passSeconds(2.5);
    const auto later = jump.samples();
    const std::size_t from = 75 * samplesPerSector;
    ASSERT_GE(later.size(), 70 * samplesPerSector);
    worst = 0;
    for (std::size_t i = 0; i < 70 * samplesPerSector; ++i)
        worst = std::max(worst, std::abs(later[i] - want[from + i]));
    EXPECT_LE(worst, 1) << "from the middle as from the start";
}

// Each file a sheet's tracks use is opened once, however often it is named;
// a file named by no track is not opened at all.
TEST(DiscKinds, ACueSheetOpensEachFileOnceAndOnlyThoseItsTracksUse)
{
    TempDir dir;
    const auto s = test::stamped(30, 10);
    test::writeRaw(dir.file("one.bin"), s);
    dir.write("twice.cue", "FILE \"one.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                           "FILE \"ONE.BIN\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                           "FILE \"unused.bin\" BINARY\n");
    const auto openFiles = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    const std::size_t before = openFiles();
    const auto disc = openDisc(dir.file("twice.cue"));
    EXPECT_EQ(openFiles(), before + 1) << "one descriptor for one.bin";
    EXPECT_EQ(disc->inputFiles(), (std::vector<std::string>{dir.file("twice.cue"), dir.file("one.bin")}));
    ASSERT_EQ(disc->layout().tracks.size(), 2u);
    EXPECT_EQ(disc->layout().tracks[1].start, 180) << "the second FILE starts the file again";
    EXPECT_EQ(disc->layout().leadOut, 210);
}

// The cue sheet's names: the album's and each track's title and performer
// (libcue's CD-TEXT), the catalogue and the ISRC; a Latin-1 sheet's names as UTF-8.
TEST(DiscKinds, ACueSheetNamesItsAlbumAndTracks)
{
    TempDir dir;
    test::writeRaw(dir.file("a.bin"), test::stamped(30, 10));
    dir.write("named.cue", "CATALOG 0000010271955\nTITLE \"Songs of the bus\"\nPERFORMER \"The Drives\"\n"
                           "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"Soft\"\n    PERFORMER \"Drive 0\"\n"
                           "    ISRC USEM39600078\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Caf\xE9\"\n"
                           "    INDEX 01 00:00:10\n    INDEX 02 00:00:15\n");
    const auto disc = openDisc(dir.file("named.cue"));
    const DiscNames& n = disc->names();
    EXPECT_EQ(n.title, "Songs of the bus");
    EXPECT_EQ(n.performer, "The Drives");
    EXPECT_EQ(n.catalogue, "0000010271955");
    ASSERT_NE(n.track(1), nullptr);
    EXPECT_EQ(n.track(1)->title, "Soft");
    EXPECT_EQ(n.track(1)->performer, "Drive 0");
    EXPECT_EQ(n.track(1)->isrc, "USEM39600078");
    ASSERT_NE(n.track(2), nullptr);
    EXPECT_EQ(n.track(2)->title, "Caf\xC3\xA9");
    EXPECT_EQ(disc->layout().tracks[1].indexes, std::vector<std::int32_t>{165});
}

}  // namespace
}  // namespace zemo
