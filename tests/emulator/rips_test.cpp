// The sheets real rippers write, each made here in small: one file per track
// with the gaps appended, a hidden first track in a file of its own, sheets
// in lower case, with CRLF and a byte-order mark, Windows paths; the disc the
// emulated drive then plays, sector by sector. And what is refused: one line
// naming the sheet, the line and the cause with its true numbers.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/rig.h"
#include "emulator/disc_kinds.h"
#include "emulator/images/images.h"
#include "emulator/machine.h"

namespace zemo {
namespace {

using test::DriveRun;
using test::TempDir;

struct Track {
    int number;
    std::int32_t indexZero;
    std::int32_t start;
    std::vector<std::int32_t> indexes = {};
};

// The disc's layout, and its sound as the drive plays it from 00:02:00 to the lead-out.
void expectPlays(const std::string& disc, const std::vector<Track>& tracks, std::int32_t leadOut,
                 const std::vector<std::int16_t>& sound, const std::string& wav)
{
    SCOPED_TRACE(disc);
    std::shared_ptr<const Media> media;
    try {
        media = openDisc(disc);
    } catch (const MachineError& e) {
        FAIL() << "refused: " << e.what();
    }
    const DiscLayout& d = media->layout();
    ASSERT_EQ(d.tracks.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(d.tracks[i].number, tracks[i].number) << "track " << i;
        EXPECT_EQ(d.tracks[i].indexZero, tracks[i].indexZero) << "track " << i;
        EXPECT_EQ(d.tracks[i].start, tracks[i].start) << "track " << i;
        EXPECT_EQ(d.tracks[i].indexes, tracks[i].indexes) << "track " << i;
    }
    EXPECT_EQ(d.leadOut, leadOut);
    ASSERT_EQ(sound.size(), static_cast<std::size_t>(leadOut - 150) * samplesPerSector);
    DriveRun run(disc, wav);
    run.play(150, leadOut);
    run.clock.passSeconds((leadOut - 150) / 75.0 + 1.5);
    const auto out = run.samples();
    ASSERT_GE(out.size(), sound.size());
    for (std::size_t i = 0; i < sound.size(); i += 2)
        ASSERT_EQ(out[i], sound[i]) << "sample " << i << " (sector " << i / samplesPerSector << " from 00:02:00)";
}

// The files every layout below is made of: a hidden track of 12 sectors and
// three tracks of 40, 30 and 20, each sector stamped with where it comes from.
struct Rip {
    std::vector<std::int16_t> hidden = test::stamped(12, 100), t1 = test::stamped(40, 1000),
                              t2 = test::stamped(30, 2000), t3 = test::stamped(20, 3000);
    explicit Rip(const TempDir& dir)
    {
        test::writeSound(dir.file("00 hidden.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, hidden);
        test::writeSound(dir.file("01.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, t1);
        test::writeSound(dir.file("02.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, t2);
        test::writeRaw(dir.file("03.bin"), t3);
        test::writeRaw(dir.file("all.bin"), test::joined({hidden, t1, t2, t3}));
    }
};

TEST(Rips, EverySheetLayoutARipperWritesPlaysEverySectorOnceInOrder)
{
    TempDir dir;
    const Rip rip(dir);
    const auto files = test::joined({rip.t1, rip.t2, rip.t3});
    const auto withHidden = test::joined({rip.hidden, rip.t1, rip.t2, rip.t3});
    struct Case {
        const char* name;
        std::string sheet;
        std::vector<Track> tracks;
        std::int32_t leadOut;
        const std::vector<std::int16_t>& sound;
    };
    const Case cases[] = {
        // EAC's default for a file per track: each pre-gap at the end of the
        // file before, each INDEX 01 at the start of its own file.
        {"appended.cue",
         "REM GENRE Rock\nREM COMMENT \"ExactAudioCopy v1.0b3\"\nPERFORMER The Drives\nTITLE \"Songs\"\n"
         "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:35\n"
         "FILE \"02.flac\" WAVE\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 00:00:22\n"
         "FILE \"03.bin\" BINARY\n    INDEX 01 00:00:00\n    INDEX 02 00:00:05\n",
         {{1, 0, 150}, {2, 185, 190}, {3, 212, 220, {225}}},
         240,
         files},
        // The gaps left out, as another ripper writes them: the same disc.
        {"leftout.cue",
         "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"02.flac\" WAVE\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:00:00\nFILE \"03.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         {{1, 0, 150}, {2, 190, 190}, {3, 220, 220}},
         240,
         files},
        // A hidden first track in a file of its own, with no TRACK line
        // before the next FILE: track 1's pre-gap.
        {"hidden.cue",
         "FILE \"00 hidden.wav\" WAVE\nFILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE \"02.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nFILE \"03.bin\" BINARY\n  TRACK 03 AUDIO\n"
         "    INDEX 01 00:00:00\n",
         {{1, 0, 162}, {2, 202, 202}, {3, 232, 232}},
         252,
         withHidden},
        // The same with track 1's TRACK line above the hidden file, and its
        // index 0 in it.
        {"hiddentrack.cue",
         "TRACK 01 AUDIO\nFILE \"00 hidden.wav\" WAVE\n    INDEX 00 00:00:00\nFILE \"01.wav\" WAVE\n    INDEX 01 00:00:00\n"
         "FILE \"02.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nFILE \"03.bin\" BINARY\n  TRACK 03 AUDIO\n"
         "    INDEX 01 00:00:00\n",
         {{1, 0, 162}, {2, 202, 202}, {3, 232, 232}},
         252,
         withHidden},
        // And with track 1's TRACK line under the hidden file, its INDEX 01 under the next.
        {"trackabove.cue",
         "FILE \"00 hidden.wav\" WAVE\n  TRACK 01 AUDIO\nFILE \"01.wav\" WAVE\n    INDEX 01 00:00:00\n"
         "FILE \"02.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nFILE \"03.bin\" BINARY\n  TRACK 03 AUDIO\n"
         "    INDEX 01 00:00:00\n",
         {{1, 0, 162}, {2, 202, 202}, {3, 232, 232}},
         252,
         withHidden},
        // One file with the hidden track before track 1's INDEX 01.
        {"single.cue",
         "FILE \"all.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:12\n  TRACK 02 AUDIO\n"
         "    INDEX 00 00:00:47\n    INDEX 01 00:00:52\n  TRACK 03 AUDIO\n    INDEX 01 00:01:07\n",
         {{1, 0, 162}, {2, 197, 202}, {3, 232, 232}},
         252,
         withHidden},
        // Lower-case keywords, CRLF, a byte-order mark, Windows paths to files
        // that lie beside the sheet.
        {"lower.cue",
         "\xEF\xBB\xBF" "file \"D:\\Rips\\Album\\01.wav\" wave\r\n  track 01 audio\r\n    index 01 00:00:00\r\n"
         "  Track 02 Audio\r\n    pregap 00:00:03\r\nfile \"C:\\02.flac\" flac\r\n    Index 01 00:00:00\r\n"
         "file \"03.bin\" binary\r\n  track 03 audio\r\n    flags dcp\r\n    index 01 00:00:00\r\n    postgap 00:00:02\r\n",
         {{1, 0, 150}, {2, 190, 193}, {3, 223, 223}},
         245,
         test::joined({rip.t1, test::silence(3), rip.t2, rip.t3, test::silence(2)})},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.sheet);
        expectPlays(dir.file(c.name), c.tracks, c.leadOut, c.sound, dir.file("out.wav"));
    }
    // A sheet saved as UTF-16 (little-endian, with its mark), as some Windows programs save one.
    const std::string utf8 = "TITLE \"Caf\xC3\xA9\"\nFILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("TITLE \"Caf")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += std::string("\xE9\0", 2);
    for (const char c : utf8.substr(utf8.find("\"\n"))) {
        utf16 += c;
        utf16 += '\0';
    }
    dir.write("utf16.cue", utf16);
    const auto wide = openDisc(dir.file("utf16.cue"));
    EXPECT_EQ(wide->layout().leadOut, 190);
    EXPECT_EQ(wide->names().title, "Caf\xC3\xA9");
    EXPECT_EQ(openDisc(dir.file("lower.cue"))->layout().tracks[2].control, 0x2) << "flags in lower case";
    EXPECT_EQ(openDisc(dir.file("appended.cue"))->names().performer, "The Drives") << "a name without quotes";
    const auto inputs = openDisc(dir.file("hidden.cue"))->inputFiles();
    EXPECT_EQ(inputs.size(), 5u) << "the sheet and its four files";
}

// Each refusal names the sheet, the line and the cause, in one line.
TEST(Rips, ASheetThatCannotBeLaidOutIsRefusedNamingItsLine)
{
    TempDir dir;
    test::writeRaw(dir.file("ten.bin"), test::stamped(10, 1));
    const std::string file = "FILE \"ten.bin\" BINARY\n";
    struct Case {
        std::string sheet;
        std::string says;
    };
    const Case cases[] = {
        {file + "TRACK 01 AUDIO\n INDEX 00 00:00:00\n", "line 2: gives track 1 no INDEX 01"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 02 AUDIO\n INDEX 01 00:00:03\n INDEX 00 00:00:02\n",
         "line 6: gives track 2 index 0 after its index 1"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\n INDEX 03 00:00:04\n", "line 4: gives track 1 index 3 after its index 1"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\n INDEX 100 00:00:04\n", "line 4: index number \"100\" is past 99"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\n INDEX 4294967296 00:00:04\n",
         "line 4: index number \"4294967296\" is past 99"},
        {file + "TRACK 01 AUDIO\n INDEX -1 00:00:00\n", "line 3: index number \"-1\" is not 0 to 99"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\n POSTGAP 99:59:74\n",
         "line 4: makes the disc end at 100:02:09, past the most a disc holds (99:59:74)"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 02 AUDIO\n INDEX 01 00:00:30\n",
         "line 5: puts index 1 of track 2 at 00:00:30 in \"ten.bin\", past the end of that file (00:00:10 long)"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:05\nTRACK 02 AUDIO\n INDEX 01 00:00:02\n", "line 5: puts index 1 of track 2 at 00:00:02"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 02 AUDIO\n INDEX 00 00:00:05\n INDEX 01 00:00:05\n",
         "line 6: puts index 1 of track 2 at 00:00:05 in \"ten.bin\", not after index 0 of track 2 (00:00:05 in "
         "\"ten.bin\")"},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:60:00\n", "line 3: second 60 in \"00:60:00\" is past 59"},
        {"TRACK 01 AUDIO\n INDEX 01 00:00:00\n" + file, "line 2: INDEX comes before any FILE"},
        {file + "TRACK 01 AUDIO\n INDX 01 00:00:00\n", "line 3: unknown word \"INDX\""},
        {file + "TRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 03 AUDIO\n", "line 4: track 3 follows track 1, where track 2 should follow"},
        {"FILE \"D:\\Rips\\gone.wav\" WAVE\nTRACK 01 AUDIO\n INDEX 01 00:00:00\n", "gone.wav"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "bad" + std::to_string(n++) + ".cue";
        dir.write(name, c.sheet);
        SCOPED_TRACE(c.sheet);
        try {
            (void)openDisc(dir.file(name));
            ADD_FAILURE() << "taken";
        } catch (const MachineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("the cue sheet \"" + dir.file(name) + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// cdrdao's own way with pre-gaps: START with a time before the SILENCE it
// lies in; DATAFILE of length 0 for "to the end"; a FILE read from past its
// 99th minute.
TEST(Rips, TocSheetsAsCdrdaoReadsThem)
{
    TempDir dir;
    dir.write("pregap.toc", "CD_DA\n\nTRACK AUDIO\nSILENCE 00:10:00\n\nTRACK AUDIO\nSTART 00:02:00\nSILENCE 00:10:00\n");
    const auto pregap = openDisc(dir.file("pregap.toc"));
    ASSERT_EQ(pregap->layout().tracks.size(), 2u);
    EXPECT_EQ(pregap->layout().tracks[1].indexZero, 12 * 75);
    EXPECT_EQ(pregap->layout().tracks[1].start, 14 * 75) << "track 2 at 00:14:00";
    EXPECT_EQ(pregap->layout().leadOut, 22 * 75) << "the lead-out at 00:22:00";

    const auto audio = test::stamped(20, 500);
    test::writeRaw(dir.file("audio.bin"), audio, true);
    dir.write("datafile.toc", "CD_DA\nTRACK AUDIO\nDATAFILE \"audio.bin\" 00:00:00\n");
    EXPECT_EQ(openDisc(dir.file("datafile.toc"))->layout().leadOut, 170) << "a length of 0 runs to the end";

    // Far into a long file (sparse: it holds nothing but its length).
    const std::int64_t sectors = 101 * 60 * 75;
    {
        std::ofstream big(dir.file("big.bin"), std::ios::binary);
    }
    std::filesystem::resize_file(dir.file("big.bin"), static_cast<std::uintmax_t>(sectors * 2352));
    {
        std::fstream big(dir.file("big.bin"), std::ios::binary | std::ios::in | std::ios::out);
        big.seekp(static_cast<std::streamoff>(100 * 60 * 75 * std::int64_t{2352}));
        std::ifstream in(dir.file("audio.bin"), std::ios::binary);
        big << in.rdbuf();
    }
    dir.write("long.toc", "CD_DA\nTRACK AUDIO\nFILE \"big.bin\" 100:00:00 00:00:20\n");
    const std::vector<Track> one{{1, 0, 150}};
    expectPlays(dir.file("long.toc"), one, 170, audio, dir.file("out.wav"));

    struct Case {
        std::string sheet;
        std::string says;
    };
    const Case cases[] = {
        {"CD_DA\nTRACK AUDIO\n\nSILENCE 00:60:00\n", "line 4: second 60 in \"00:60:00\" is past 59"},
        {"CD_DA\nTRACK AUDIO\nSILENCE 0:1:75\n", "line 3: frame 75 in \"0:1:75\" is past 74"},
        {"CD_DA\nTRACK AUDIO\nSTART 00:20:00\nSILENCE 00:10:00\n",
         "line 3: START 00:20:00 lies at or past the end of its track (00:10:00 long)"},
        {"CD_DA\nTRACK AUDIO\nFILE \"audio.bin\" 00:30:00\n",
         "line 3: the start 00:30:00 in \"audio.bin\" lies past the end of that file (00:00:20 long)"},
        {"CD_DA\nTRACK AUDIO\nFILE \"audio.bin\" 00:00:10 00:00:15\n",
         "line 3: the stretch of \"audio.bin\" from 00:00:10 for 00:00:15 runs past the end of that file (00:00:20 long)"},
    };
    for (const Case& c : cases) {
        dir.write("bad.toc", c.sheet);
        try {
            (void)openDisc(dir.file("bad.toc"));
            ADD_FAILURE() << c.sheet << " taken";
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// A sheet as large as a sheet may be, of nothing but braces, is read in
// memory of the order of its own size, not a token's worth for each byte.
TEST(Rips, ALargeTocSheetOfBracesTakesMemoryInProportionToItsSize)
{
    TempDir dir;
    dir.write("braces.toc", "CD_DA\nCD_TEXT { LANGUAGE_MAP " + std::string((1 << 20) - 64, '{'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        bool refused = false;
        try {
            (void)openDisc(dir.file("braces.toc"));
        } catch (const MachineError&) {
            refused = true;
        }
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long grewKb = after.ru_maxrss - before.ru_maxrss;
        ::_exit(!refused ? 2 : grewKb > 16 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the sheet was taken";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "it took more than 16 MB";
}

// A disc with no audio track is ejected by the player, and the user is told
// once, beside the page.
TEST(Rips, ADiscWithNoAudioTrackIsEjectedWithANotice)
{
    TempDir dir;
    dir.write("data.iso", std::string(2048 * 300, '\x5A'));
    dir.write("data.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    Rig rig({"--disc", dir.file("data.cue")});
    rig.line("wait 12");
    ASSERT_EQ(rig.run(), 0) << rig.error();
    EXPECT_EQ(rig.machine().discIn(0), nullptr) << "ejected";
    const auto notices = rig.machine().notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "the disc in drive 0 has no audio track; it was ejected"), 1)
        << testing::PrintToString(notices);
}

// A folder with a file that does not play plays the rest, and names it once.
TEST(Rips, AFolderWithABrokenFilePlaysTheRestAndNamesIt)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("album"));
    std::filesystem::create_directories(dir.file("broken"));
    const auto a = test::stamped(10, 200), c = test::stamped(14, 400);
    test::writeSound(dir.file("album/1 a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, a);
    dir.write("album/2 b.flac", "fLaC but nothing that decodes");
    test::writeSound(dir.file("album/3 c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, c);
    dir.write("broken/1.wav", "RIFF....WAVEjunk");
    dir.write("broken/2.mp3", std::string(3000, '\x33'));
    expectPlays(dir.file("album"), {{1, 0, 150}, {2, 160, 160}}, 174, test::joined({a, c}), dir.file("out.wav"));

    Rig rig({"--disc", dir.file("album")});
    rig.line("wait 1");
    ASSERT_EQ(rig.run(), 0) << rig.error();
    const auto notices = rig.machine().notices();
    ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
    EXPECT_NE(notices[0].find("2 b.flac"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("passed over"), std::string::npos) << notices[0];

    try {
        (void)openDisc(dir.file("broken"));
        ADD_FAILURE() << "a folder of which nothing plays was taken";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("holds no audio file that plays"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zemo
