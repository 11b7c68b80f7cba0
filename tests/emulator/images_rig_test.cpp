// Disc images as the whole player reads them on the headless machine: the
// table of contents it sets up from, and the marks beside the readout that
// come from each track's flags.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "app/rig.h"
#include "emulator/images_test.h"
#include "emulator/sample_discs.h"

namespace zemo {
namespace {

constexpr std::uint8_t dot = 249;

TEST(ImagesOnThePlayer, TheFirstTrackFourDiscSetsUpAndShowsItsCopyMark)
{
    // Tracks 4 and 5, both with the copy-permitted flag.
    test::TempDir dir;
    const test::SampleDiscs discs(dir);
    Rig rig({"--disc", discs.cdda45});
    rig.line("wait 9").check([](Rig& r) {
        const PlayerState& s = r.state();
        EXPECT_EQ(s.discReady, 1);
        EXPECT_EQ(s.lastTrack, 5);
        EXPECT_EQ(s.discStatus, 4) << "playing";
        EXPECT_EQ(s.subQ[2], 0x04) << "the play begins in track 4";
        EXPECT_EQ(r.screen().rowText(r.screen().visiblePage(), 9).substr(45, 9), " 5 Tracks");
        EXPECT_EQ(r.cell(11, 4).ch, dot) << "copy permitted";
        EXPECT_EQ(r.cell(9, 4).ch, ' ');
    });
    EXPECT_EQ(rig.run(), 0);
    EXPECT_NE(rig.trace().find("cmd E0 00 00 00"), std::string::npos);
}

TEST(ImagesOnThePlayer, FlagsOfEachTrackShowBesideTheReadout)
{
    test::TempDir dir;
    // Track 1 data (4 s), track 2 audio with pre-emphasis (4 s), track 3 plain audio.
    test::writeRaw(dir.file("data.bin"), test::noise(300, 1));
    test::writeRaw(dir.file("audio.bin"), test::noise(600, 2));
    dir.write("disc.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                          "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  FLAGS PRE\n  INDEX 01 00:00:00\n"
                          " TRACK 03 AUDIO\n  INDEX 01 00:04:00\n");
    struct Seen {
        int track;
        std::uint8_t top;     // row 9, column 4
        std::uint8_t bottom;  // row 11, column 4
    };
    std::vector<Seen> seen;
    Rig rig({"--disc", dir.file("disc.cue")});
    for (int second = 6; second <= 26; ++second)
        rig.line("wait 1").check([&](Rig& r) {
            // The record may be caught half read: a track byte of 0 is no position.
            if (r.state().discStatus == 4 && r.state().subQ[2] != 0)
                seen.push_back({r.state().subQ[2], r.cell(9, 4).ch, r.cell(11, 4).ch});
        });
    EXPECT_EQ(rig.run(), 0);
    ASSERT_FALSE(seen.empty());
    bool data = false, emphasis = false, plain = false;
    for (const Seen& s : seen) {
        if (s.top == '*')
            data = true;
        if (s.top == dot)
            emphasis = true;
        if (s.track == 3 && s.top == ' ')
            plain = true;
        EXPECT_EQ(s.bottom, ' ') << "no copy flag on this disc";
    }
    EXPECT_TRUE(data) << "the data track shows *";
    EXPECT_TRUE(emphasis) << "the pre-emphasis track shows a dot";
    EXPECT_TRUE(plain) << "a plain audio track shows no mark";
}

TEST(ImagesOnThePlayer, ABadImageInsertedWhileRunningReadsAsADiscError)
{
    test::TempDir dir;
    const test::SampleDiscs discs(dir);
    Rig rig;
    // (The player locks the drive it plays: U unlocks it for the drive's own button.)
    rig.line("wait 12")
        .line("key U")
        .line("wait 1")
        .line("drive 0 eject")
        .line("wait 4")
        .line("drive 0 insert " + discs.badMode)
        .line("wait 30")
        .check([](Rig& r) { EXPECT_EQ(r.state().badDiscCount, 1) << "the first error costs a reset"; });
    EXPECT_EQ(rig.run(), 0);
    EXPECT_NE(rig.trace().find("d0 cmd 00"), std::string::npos);
}

TEST(ImagesOnThePlayer, ABadImageOnTheCommandLineIsOneLineAndStatusTwo)
{
    test::TempDir dir;
    const test::SampleDiscs discs(dir);
    Rig rig({"--disc", discs.badMsf});
    EXPECT_EQ(rig.run(), 2);
    EXPECT_NE(rig.error().find("bad-msf-1.cue"), std::string::npos) << rig.error();
    EXPECT_EQ(rig.error().find('\n'), std::string::npos) << rig.error();
}

// A folder of audio files and a TOC sheet as cdrdao writes it set up as the
// discs they are: their track counts and lengths from the drive's TOC block.
TEST(ImagesOnThePlayer, AFolderAndATocSheetSetUpAsDiscs)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("album"));
    for (const char* name : {"01 one.wav", "2 two.wav", "10 ten.wav"})
        test::writeSound(dir.file(std::string("album/") + name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::noise(300, 5));
    test::writeRaw(dir.file("rip.bin"), test::noise(600, 6), true);
    dir.write("rip.toc", "CD_DA\n// Track 1\nTRACK AUDIO\nFILE \"rip.bin\" 0 00:04:00\n// Track 2\nTRACK AUDIO\n"
                         "FILE \"rip.bin\" 00:04:00 00:04:00\nSTART 00:01:00\n");
    for (const auto& [disc, tracks, seconds] : {std::tuple{dir.file("album"), 3, 14}, {dir.file("rip.toc"), 2, 10}}) {
        SCOPED_TRACE(disc);
        Rig rig({"--disc", disc});
        rig.line("wait 9").check([&](Rig& r) {
            const PlayerState& s = r.state();
            EXPECT_EQ(s.discReady, 1);
            EXPECT_EQ(s.lastTrack, tracks);
            EXPECT_EQ(s.discTotalSeconds, seconds) << "the lead-out as the disc's length";
            EXPECT_EQ(s.discStatus, 4) << "playing";
        });
        EXPECT_EQ(rig.run(), 0);
    }
}

}  // namespace
}  // namespace zemo
