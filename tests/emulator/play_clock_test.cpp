#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "emulator/media.h"
#include "emulator/play_clock.h"
#include "platform/sound.h"

namespace zemo {
namespace {

// Untouched by a sound device, the clock is the machine clock's, to the
// microsecond: frame k of a play started at `since` sounds from the first
// moment by which k frames have passed.
TEST(PlayClock, UntouchedItRunsAtTheMachineClocksPace)
{
    constexpr std::int64_t since = 1'234'567;
    PlayClock c;
    c.start(since);
    EXPECT_FALSE(c.corrected());
    for (const std::int64_t t : {std::int64_t{0}, since - 1, since, since + 1, since + 13'333, since + 13'334,
                                 since + 3'600'000'000}) {
        EXPECT_EQ(c.playedAt(t), t - since) << t;
        EXPECT_EQ(c.framesAt(t), t < since ? 0 : (t - since) * framesPerSecond / 1'000'000) << t;
    }
    for (const std::int64_t frames : {0, 1, 2, 74, 75, 270'000})
        EXPECT_EQ(c.momentOfFrames(frames), since + (frames * 1'000'000 + framesPerSecond - 1) / framesPerSecond);
    EXPECT_EQ(c.momentOf(-500'000), since - 500'000) << "before its first frame";
}

// A device ahead of the clock (it sounded more than the clock says) is
// caught up at twice the pace; one behind it is waited for. Either way the
// two agree after as long as they were apart, and from then on the clock is
// the device's.
TEST(PlayClock, ACorrectionIsTakenInAtTwiceThePaceOrByHoldingStill)
{
    struct Case {
        const char* what;
        std::int64_t apart;  // how far the device is ahead of the clock
        std::int64_t pace;   // microseconds played a microsecond meanwhile
    };
    for (const Case& k : {Case{"the device ahead", 40'000, 2}, Case{"the device behind", -1'400'000, 0}}) {
        SCOPED_TRACE(k.what);
        PlayClock c;
        c.start(1'000'000);
        const std::int64_t now = 5'000'000;
        const std::int64_t before = c.playedAt(now);
        c.correct(1'000'000 - k.apart, now);
        EXPECT_TRUE(c.corrected());
        EXPECT_EQ(c.playedAt(now), before) << "what was said of the moment stands";
        const std::int64_t agreed = now + (k.apart < 0 ? -k.apart : k.apart);
        for (std::int64_t t = now; t < agreed; t += 997)
            EXPECT_EQ(c.playedAt(t), before + k.pace * (t - now)) << t - now << " us after";
        for (const std::int64_t t : {agreed, agreed + 1, agreed + 10'000'000})
            EXPECT_EQ(c.playedAt(t), t - (1'000'000 - k.apart)) << "on the device's clock";
    }
}

// Whatever a device says, and however often, what the clock tells of moments
// as they come never goes back, and the moment it gives for an amount played
// is the first that has it played.
TEST(PlayClock, NeverGoesBackAndFindsTheFirstMomentOfWhatWasPlayed)
{
    std::minstd_rand pick;
    PlayClock c;
    c.start(500'000);
    std::int64_t now = 0;
    std::int64_t told = c.playedAt(now);
    for (int step = 0; step < 20'000; ++step) {
        now += static_cast<std::int64_t>(pick() % 20'000);
        if (pick() % 10 == 0) {
            // The device says the play began up to a second either side of the clock's own start.
            const std::int64_t since = now - c.playedAt(now) + static_cast<std::int64_t>(pick() % 2'000'001) - 1'000'000;
            c.correct(since, now);
        }
        const std::int64_t played = c.playedAt(now);
        ASSERT_GE(played, told) << "step " << step;
        told = played;
        const std::int64_t ahead = played + static_cast<std::int64_t>(pick() % 100'000);
        const std::int64_t at = c.momentOf(ahead);
        ASSERT_GE(c.playedAt(at), ahead) << "step " << step;
        ASSERT_LT(c.playedAt(at - 1), ahead) << "step " << step;
    }
}

// The device's thread posts, the drive's takes: each word once, the latest
// one, never a word half written.
TEST(HeardWord, TakesTheLatestWordOnceAndNeverAHalfWrittenOne)
{
    HeardWord w;
    HeardWord::Word got;
    EXPECT_FALSE(w.take(got)) << "nothing posted yet";
    w.post({3, cdSampleRate, 7});
    w.post({4, 88'200, 9});
    ASSERT_TRUE(w.take(got));
    EXPECT_EQ(got.play, 4U);
    EXPECT_EQ(got.pairs, 88'200);
    EXPECT_EQ(got.at, 9);
    EXPECT_FALSE(w.take(got)) << "taken already";

    // Posted as fast as a thread can, read as fast as another can: every
    // word read is one that was posted whole.
    constexpr std::uint32_t words = 200'000;
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread poster([&] {
        while (!reading)
            std::this_thread::yield();
        for (std::uint32_t n = 1; n <= words; ++n)
            w.post({n, static_cast<std::int64_t>(n) * 3, static_cast<std::int64_t>(n) * 7});
        done = true;
    });
    std::uint32_t last = 0;
    const auto check = [&] {
        ASSERT_EQ(got.pairs, static_cast<std::int64_t>(got.play) * 3);
        ASSERT_EQ(got.at, static_cast<std::int64_t>(got.play) * 7);
        ASSERT_GE(got.play, last);
        last = got.play;
    };
    reading = true;
    while (!done)
        if (w.take(got))
            check();
    poster.join();
    if (w.take(got))
        check();
    EXPECT_EQ(last, words) << "the last word posted is the last taken";
}

}  // namespace
}  // namespace zemo
