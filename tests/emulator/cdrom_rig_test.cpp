// The whole player on a CD drive's medium, headless: what it plays is the
// disc's sound to the sample, and a disc taken out, put in or changed by hand
// goes through the player's disc-state loop as a script's eject and insert do.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

#include "app/rig.h"
#include "emulator/cdrom/cdrom.h"
#include "emulator/cdrom_test.h"
#include "emulator/images_test.h"

namespace zemo {
namespace {

using test::FakeCdrom;
using test::TempDir;

// The drive box says INSERT DISC for a second in every two or so: looked for
// over a few seconds.
void lookForInsertDisc(Rig& rig, bool& seen)
{
    // Eight looks half a second apart span four seconds, two full turns of the blinking message.
    // The checks run while rig.run() works through the script, so `seen` must outlive that run,
    // and its value means something only in a later check or after run().
    for (int k = 0; k < 8; ++k)
        rig.line("wait 0.5").check([&seen](Rig& r) {
            // One sighting is enough: a look that falls in the blank half leaves `seen` as it was.
            if (r.rowText(14).find("INSERT  DISC") != std::string::npos)
                seen = true;
        });
}

// A disc of numbered sectors: its first track `first`, one track a length.
std::string writeDisc(const TempDir& dir, const std::string& name, int first, const std::vector<int>& seconds)
{
    // Running length of the disc so far, which is also the sector where the next track starts.
    int sectors = 0;
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        char index[64];
        // A second holds 75 sectors, and as lengths are whole seconds the frame field stays 00.
        // With {30, 30} the second track starts at sector 2250, written 00:30:00.
        std::snprintf(index, sizeof index, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:00\n", first + static_cast<int>(i),
                      sectors / 75 / 60, sectors / 75 % 60);
        cue += index;
        sectors += seconds[i] * 75;
    }
    // Numbering runs on across the tracks, so a sample names its sector on the disc, not in its
    // track. It stays unique up to 32767 sectors, about 436 seconds, where the 16-bit samples
    // wrap. The file shares the sheet's base name because libcdio looks for it there.
    test::writeRaw(dir.file(name + ".bin"), test::numbered(sectors));
    dir.write(name + ".cue", cue);
    return dir.file(name + ".cue");
}

TEST(CdromOnThePlayer, ItPlaysTheDiscsSoundToTheSampleAsTheImageItself)
{
    TempDir dir;
    const std::string disc = writeDisc(dir, "two", 1, {4, 3});
    const auto samples = test::numbered(7 * 75);
    std::string traces[2];
    std::vector<std::int16_t> heard[2];
    for (int k = 0; k < 2; ++k) {
        const std::string wav = dir.file("heard" + std::to_string(k) + ".wav");
        {
            // Only the first pass has the "cdrom:" prefix and reads through the drive; the second
            // opens the same sheet as a plain image.
            Rig rig({"--disc", (k == 0 ? "cdrom:" : "") + disc, "--audio-out", wav});
            rig.line("wait 20");
            ASSERT_EQ(rig.run(), 0) << rig.error();
            // Copied out because the Rig ends with this block, before its WAV file is read back.
            traces[k] = rig.trace();
        }
        heard[k] = test::readWav(wav);
    }
    EXPECT_EQ(heard[0], heard[1]) << "the drive's way and the image's own give the same sound";
    EXPECT_EQ(traces[0], traces[1]);
    // Both tracks to the end of the second, every sample in its place.
    const std::vector<std::int16_t> firstPair{1, -1};
    // Skips whatever was recorded before the music. The pair 1, -1 occurs once on the disc: sector
    // 1, first place.
    const auto at = std::search(heard[0].begin(), heard[0].end(), firstPair.begin(), firstPair.end());
    ASSERT_NE(at, heard[0].end()) << "the disc was heard";
    // std::equal reads samples.size() values from `at`, so a recording cut short has to stop the
    // test here.
    ASSERT_GE(heard[0].end() - at, static_cast<std::ptrdiff_t>(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), at)) << "the disc's sound, sample by sample";
}

TEST(CdromOnThePlayer, ADiscTakenOutPutInAndChangedByHandIsSetUpAfresh)
{
    TempDir dir;
    // The three discs end on tracks 2, 4 and 1, so lastTrack alone tells which one the player has
    // set up.
    const std::string a = writeDisc(dir, "a", 1, {30, 30});
    const std::string b = writeDisc(dir, "b", 2, {20, 20, 20});
    const std::string c = writeDisc(dir, "c", 1, {40});
    const std::string name = "fake-hand-" + std::to_string(::getpid());
    auto device = std::make_unique<FakeCdrom>(a, name);
    // Taken before the device is moved away; the shared state is the test's hand on the drive from
    // then on.
    const auto state = device->state();
    const auto drive = standCdrom(name, std::move(device));
    Rig rig({"--disc", name});
    rig.line("wait 12").check([&](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1);
        EXPECT_EQ(r.state().lastTrack, 2);
        EXPECT_EQ(r.state().discStatus, 4) << "playing";
        // The drive works on a thread of its own, so its pending work is let finish before the
        // fake's state is looked at.
        drive->settle();
        EXPECT_TRUE(state->locked) << "the player locks the disc it sets up, and the drive's door with it";
        // Acts on the fake directly, so the door lock does not hold it back as it would an eject
        // command.
        FakeCdrom::takeOut(*state);
        drive->settle();
    });
    bool insertShown = false;
    rig.line("wait 1");
    lookForInsertDisc(rig, insertShown);
    rig.check([&](Rig& r) {
        EXPECT_TRUE(insertShown) << r.screenText();
        EXPECT_EQ(r.state().discStatus, 64) << "no disc";
        EXPECT_EQ(r.state().discReady, 0);
        FakeCdrom::putIn(*state, b);
        drive->settle();
    });
    rig.line("wait 20").check([&](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1) << r.screenText();
        EXPECT_EQ(r.state().lastTrack, 4) << "the new disc's tracks";
        EXPECT_EQ(r.state().discStatus, 4);
        EXPECT_EQ(r.state().subQ[2], 0x02) << "from its first track";
        EXPECT_EQ(r.rowText(14).find("INSERT"), std::string::npos);
        // Another disc while the tray seemed shut: the drive says the disc changed.
        FakeCdrom::putIn(*state, c);
        // The tray reads as holding a disc both before and after, so only the fake's changed flag,
        // handed over once, gives the swap away.
        drive->settle();
    });
    rig.line("wait 20").check([&](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1);
        EXPECT_EQ(r.state().lastTrack, 1);
        // In play: a disc of half a second ends, holds and starts again.
        EXPECT_TRUE(r.state().discStatus == 4 || r.state().discStatus == 8) << r.state().discStatus;
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    EXPECT_NE(rig.trace().find("drive 0 disc out"), std::string::npos);
    EXPECT_NE(rig.trace().find("drive 0 disc in"), std::string::npos);
    // Counts ejects, tray closings and lock calls made while a disc handle was open; the hand's
    // own moves are not counted.
    EXPECT_EQ(state->movedWithHandle, 0);
}

TEST(CdromOnThePlayer, AnImageEjectedTheDrivesWayGoesBackInWhenTheScriptInsertsIt)
{
    TempDir dir;
    const std::string disc = "cdrom:" + writeDisc(dir, "a", 1, {30, 30});
    Rig rig({"--disc", disc});
    bool insertShown = false;
    rig.line("wait 12").line("key E").line("wait 2");
    lookForInsertDisc(rig, insertShown);
    rig.check([](Rig& r) { EXPECT_EQ(r.state().discStatus, 64); });
    // The script names the disc with its "cdrom:" prefix again, so it returns through the drive's
    // reader.
    rig.line("drive 0 insert " + disc).line("wait 20").check([](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1);
        EXPECT_EQ(r.state().lastTrack, 2);
        EXPECT_EQ(r.state().discStatus, 4);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
    EXPECT_TRUE(insertShown);
    EXPECT_NE(rig.trace().find("cmd 30 80"), std::string::npos) << "the player ejected it";
}

TEST(CdromOnThePlayer, AnEmptyDriveAtStartIsADriveWithNoDisc)
{
    TempDir dir;
    const std::string a = writeDisc(dir, "a", 1, {30});
    const std::string name = "fake-empty-" + std::to_string(::getpid());
    // An empty image name makes the fake start with its tray empty.
    auto device = std::make_unique<FakeCdrom>("", name);
    const auto state = device->state();
    const auto drive = standCdrom(name, std::move(device));
    Rig rig({"--disc", name});
    bool insertShown = false;
    rig.line("wait 9");
    lookForInsertDisc(rig, insertShown);
    rig.check([&](Rig& r) {
        EXPECT_TRUE(insertShown) << r.screenText();
        EXPECT_EQ(r.state().discStatus, 64);
        FakeCdrom::putIn(*state, a);
        drive->settle();
    });
    rig.line("wait 20").check([](Rig& r) {
        EXPECT_EQ(r.state().discReady, 1);
        EXPECT_EQ(r.state().discStatus, 4);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

}  // namespace
}  // namespace zemo
