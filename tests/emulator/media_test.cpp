/*
 * Checks discs that need no image file, those given as a list of track lengths and the built-in
 * one, and then which disc a Machine reports for each drive. Lengths are written minutes:seconds
 * with an optional .frames, at 75 frames a second, and the layouts are compared in absolute frames
 * with the first track at 150.
 */
#include <gtest/gtest.h>

#include <set>

#include "emulator/machine.h"
#include "emulator/media.h"
#include "host.h"

namespace zemo {
namespace {

TEST(EmulatedMedia, TrackListsLayTracksAfterThePregap)
{
    struct Case {
        const char* list;
        std::vector<int> starts;  // frames
        int leadOut;
    };
    // 1:00.10 is 60 * 75 + 10 = 4510 frames and 2:05.74 is 125 * 75 + 74 = 9449. Each track starts
    // where the one before it ends, and the last one ends at the lead-out.
    const Case cases[] = {
        {"4:00", {150}, 150 + 240 * 75},
        {"1:00.10,0:30", {150, 150 + 4510}, 150 + 4510 + 2250},
        {"10:00,2:05.74,0:04", {150, 45150, 45150 + 9449}, 45150 + 9449 + 300},
    };
    for (const Case& c : cases) {
        const auto media = trackListDisc(c.list);
        const DiscLayout& d = media->layout();
        ASSERT_EQ(d.tracks.size(), c.starts.size()) << c.list;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            EXPECT_EQ(d.tracks[i].number, static_cast<int>(i) + 1);
            EXPECT_EQ(d.tracks[i].start, c.starts[i]) << c.list;
            EXPECT_TRUE(d.tracks[i].audio());
        }
        EXPECT_EQ(d.leadOut, c.leadOut) << c.list;
        EXPECT_EQ(d.trackAt(0).number, 1) << "the pre-gap belongs to track 1";
        // The lead-out is the first frame after the last track, so the frame before it must still
        // belong to that track.
        EXPECT_EQ(d.trackAt(d.leadOut - 1).number, static_cast<int>(c.starts.size()));
    }
}

TEST(EmulatedMedia, BadTrackListsAreRefusedWithAReason)
{
    // Several of these sit just past a limit: second 60, frame 75, a length of zero. In the last,
    // each length is well formed and the total of 101 minutes is what is too long.
    for (const char* bad : {"4", "4:0", "4:60", "4:00.75", "4:00.", "4:00,", ",4:00", "0:00", "4:00x", "1000:00",
                            "60:00,41:00"})
        EXPECT_THROW((void)openDisc(bad), MachineError) << bad;
    EXPECT_NO_THROW((void)openDisc("0:04,79:00.01"));
    EXPECT_NO_THROW((void)openDisc(""));
}

TEST(EmulatedMedia, TheBuiltInDiscIsADozenTracksOfAboutFiftyMinutes)
{
    const DiscLayout& d = builtInDisc()->layout();
    EXPECT_EQ(d.tracks.size(), 12u);
    EXPECT_EQ(d.tracks.front().start, standardPregap);
    EXPECT_NEAR(d.leadOut / 75.0 / 60.0, 50.0, 3.0);
    std::set<int> lengths;
    // Twelve tracks give eleven distances from start to start; the last track's length is not
    // among them. A set drops duplicates, so a size of 11 means that no two are equal.
    for (std::size_t i = 0; i + 1 < d.tracks.size(); ++i)
        lengths.insert(d.tracks[i + 1].start - d.tracks[i].start);
    EXPECT_EQ(lengths.size(), 11u) << "varied lengths";
}

TEST(EmulatedMedia, TheMachineTellsWhichDiscADriveHolds)
{
    test::StepClock clock;
    MachineOptions o;
    o.discs = {"1:00", "3:00,4:00"};
    o.cardDrives = 4;
    o.poweredDrives = {0, 1};
    Machine m(o, clock, nullptr);
    const auto disc = m.discIn(1);
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->layout().tracks.size(), 2u);
    // Taking the difference of the two starts leaves the pre-gap out of the sum.
    EXPECT_EQ(disc->layout().tracks[1].start - disc->layout().tracks[0].start, 3 * framesPerMinute);
    ASSERT_NE(m.discIn(0), nullptr);
    EXPECT_EQ(m.discIn(0)->layout().tracks.size(), 1u) << "each drive holds its own disc";
    // Four drives are numbered 0 to 3, so 5 and -1 both have to give null.
    EXPECT_EQ(m.discIn(5), nullptr) << "no such drive on a four-drive card";
    EXPECT_EQ(m.discIn(-1), nullptr);
    m.ejectButton(1);
    EXPECT_EQ(m.discIn(1), nullptr) << "out in the tray";
    m.insertDisc(1, "");
    EXPECT_EQ(m.discIn(1), builtInDisc());
}

}  // namespace
}  // namespace zemo
