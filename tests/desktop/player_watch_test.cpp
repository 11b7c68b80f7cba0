// The desktop follower on the whole player, headless: the title it shows as
// the disc plays, and the desktop's requests done as the player's own keys,
// read back from the drive's trace and the player's state.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/rig.h"
#include "desktop/desktop.h"
#include "emulator/machine.h"
#include "emulator/media.h"
#include "platform/headless/scripted_keys.h"
#include "queue/rig_moves.h"

namespace zemo {
namespace {

using testing::movesOf;

// Six tracks of 3:00 after the 2-second gap; the player plays it from the
// start after 12 s.
constexpr const char* sixTracks = "3:00,3:00,3:00,3:00,3:00,3:00";

struct Titles final : TitleBar {
    std::vector<std::string> shown;
    void setTitle(const std::string& text) override { shown.push_back(text); }
};

// The player's keyboard read through a watch.
struct Watched {
    Rig rig;
    PlayerWatch watch;
    explicit Watched(std::vector<std::string> args) : rig(std::move(args)), watch(rig.keys(), rig.clock())
    {
        rig.readKeysThrough(watch);
        watch.follow(rig.state());
    }
    // The desktop asks, at this point of the script.
    void ask(Request::Kind kind, double seconds = 0, int track = 0)
    {
        rig.check([this, kind, seconds, track](Rig&) {
            Request r;
            r.kind = kind;
            r.micros = static_cast<std::int64_t>(seconds * 1e6);
            r.track = track;
            watch.ask(r);
        });
    }
    std::size_t moveCount() const { return movesOf(rig.trace()).size(); }
};

TEST(PlayerWatch, TheTitleChangesWithTheTrackAndNoMoreOften)
{
    Watched w({"--disc", sixTracks});
    Titles bar;
    DiscNames names;
    names.performer = "The Band";
    names.tracks = {{1, "One", "", ""}, {2, "Two", "", ""}, {3, "Three", "A Guest", ""}};
    const auto disc = std::make_shared<const Media>(w.rig.machine().discIn(0)->layout(), names);
    w.watch.showTitleOn(&bar);
    w.watch.readDiscsWith([&](int drive) { return drive == 0 ? disc : nullptr; });
    EXPECT_EQ(bar.shown, std::vector<std::string>{"ZEMOTRA"}) << "shown as soon as it is wired";

    w.rig.lines("wait 15");
    w.rig.check([&](Rig&) { EXPECT_EQ(bar.shown.back(), "track 1/6: One - The Band"); });
    w.rig.lines("key '\nwait 3");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(bar.shown.back(), "track 2/6: Two - The Band");
        EXPECT_EQ(bar.shown.size(), 3u);
    });
    // A pause, a release and a minute of play change nothing.
    w.rig.lines("key Space\nwait 2\nkey Space\nwait 60");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(w.watch.now().track, 2);
        EXPECT_EQ(bar.shown.size(), 3u);
    });
    // Track 2 plays on into track 3.
    w.rig.lines("wait 120");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(w.watch.now().track, 3);
        EXPECT_EQ(bar.shown.back(), "track 3/6: Three - A Guest");
        EXPECT_EQ(bar.shown.size(), 4u);
    });
    // Out goes the disc; a new one is read again.
    w.rig.lines("key E\nwait 6");
    w.rig.check([&](Rig&) { EXPECT_EQ(bar.shown.back(), "ZEMOTRA"); });
    w.rig.lines("drive 0 insert 3:00,3:00,3:00,3:00,3:00,3:00\nwait 20");
    EXPECT_EQ(w.rig.run(), 0) << w.rig.error();
    EXPECT_EQ(bar.shown, (std::vector<std::string>{"ZEMOTRA", "track 1/6: One - The Band", "track 2/6: Two - The Band",
                                                   "track 3/6: Three - A Guest", "ZEMOTRA", "track 1/6: One - The Band"}));
}

TEST(PlayerWatch, RequestsAreThePlayersOwnKeys)
{
    using Kind = Request::Kind;
    Watched w({"--disc", sixTracks});
    w.watch.pushKeysWith([&w](const std::string& key) { w.rig.keys().press(key); });
    std::size_t moveCount = 0;
    std::int32_t place = 0;
    const auto keepCount = [&] { w.rig.check([&](Rig&) { moveCount = w.moveCount(); }); };
    const auto nothingMoved = [&](const char* what) {
        w.rig.check([&, what](Rig&) { EXPECT_EQ(w.moveCount(), moveCount) << what; });
    };

    // Before the disc plays no key can do anything.
    w.rig.lines("wait 1");
    w.ask(Kind::next);
    w.rig.lines("wait 14");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(w.watch.now().track, 1);
        EXPECT_EQ(w.watch.now().playback, Playback::playing);
    });

    w.ask(Kind::next);
    w.rig.lines("wait 3");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(movesOf(w.rig.trace()).back(), "E8 02 06") << "the track-forward key's play";
        EXPECT_EQ(w.watch.now().track, 2);
    });

    w.ask(Kind::pause);
    w.rig.lines("wait 2");
    w.rig.check([&](Rig& r) {
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_EQ(r.cell(23, 40).ch, 221) << "the pause panel";
        EXPECT_EQ(w.watch.now().playback, Playback::paused);
    });
    keepCount();
    w.ask(Kind::pause);
    w.rig.lines("wait 2");
    nothingMoved("Pause while paused");
    w.rig.check([&](Rig& r) { EXPECT_EQ(r.state().paused, 1); });
    // Stop while paused: the first cue releases the pause, the second cues
    // to the track's start and holds there, the player's own stop.
    w.ask(Kind::stop);
    w.rig.lines("wait 3");
    w.rig.check([&](Rig& r) {
        EXPECT_EQ(movesOf(r.trace()).back(), "10 03 02 00") << "the seek to track 2's start";
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_EQ(w.watch.now().playback, Playback::cued);
    });
    keepCount();
    w.ask(Kind::stop);
    w.rig.lines("wait 2");
    nothingMoved("Stop while stopped");

    w.ask(Kind::play);
    w.rig.lines("wait 3");
    w.rig.check([&](Rig& r) { EXPECT_EQ(r.state().paused, 0); });
    keepCount();
    w.ask(Kind::play);
    w.rig.lines("wait 2");
    nothingMoved("Play while playing");

    // Forty seconds on: four ten-second skips in one mode, one play.
    w.rig.check([&](Rig&) { place = w.watch.now().trackFrame; });
    keepCount();
    w.ask(Kind::seek, 40);
    w.rig.lines("wait 4");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(w.moveCount(), moveCount + 1);
        const double moved = (w.watch.now().trackFrame - place) / 75.0;
        EXPECT_NEAR(moved, 40 + 4, 3) << "the place went on by the skips and the time";
        EXPECT_GE(w.watch.jumps(), 1u);
    });

    // Two at once: the second waits for the first to show.
    w.ask(Kind::next);
    w.ask(Kind::next);
    w.rig.lines("wait 8");
    w.rig.check([&](Rig&) {
        const auto m = movesOf(w.rig.trace());
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m[m.size() - 2], "E8 03 06");
        EXPECT_EQ(m.back(), "E8 04 06");
        EXPECT_EQ(w.watch.now().track, 4);
    });

    // Stop: cued to the track's start and held there.
    w.ask(Kind::stop);
    w.rig.lines("wait 3");
    w.rig.check([&](Rig& r) {
        EXPECT_EQ(movesOf(r.trace()).back(), "10 09 02 00") << "the seek to track 4's start";
        EXPECT_EQ(r.state().paused, 1);
        EXPECT_LT(w.watch.now().trackFrame, 75);
        EXPECT_EQ(w.watch.now().playback, Playback::cued);
    });
    // Previous at the start of the track: the one before, played.
    w.ask(Kind::previous);
    w.rig.lines("wait 3");
    w.rig.check([&](Rig& r) {
        EXPECT_EQ(movesOf(r.trace()).back(), "E8 03 06");
        EXPECT_EQ(r.state().paused, 0);
    });
    // SetPosition 100 s into track 3: ten ten-second skips in one mode.
    w.rig.check([&](Rig&) { moveCount = w.moveCount(); });
    w.ask(Kind::setPosition, 100, 3);
    w.rig.lines("wait 4");
    w.rig.check([&](Rig&) {
        EXPECT_EQ(w.moveCount(), moveCount + 1) << "one play for all the skips";
        EXPECT_NEAR(w.watch.now().trackFrame / 75.0, 100 + 3, 6);
    });
    EXPECT_EQ(w.rig.run(), 0) << w.rig.error();
    EXPECT_EQ(test::countOf(movesOf(w.rig.trace()), "E8 02 06"), 1) << "no skip before the disc played";
}

// Quit ends the player as Q does while a disc plays; while the player asks
// for a disc, where Q is no key, it ends through the sign-off screen, whose
// wait the next key cuts short.
TEST(PlayerWatch, QuitEndsThePlayer)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        double askAt;
    };
    for (const Case& c : {Case{"playing", {"--disc", sixTracks}, 15}, Case{"no disc", {"--no-disc"}, 8}}) {
        SCOPED_TRACE(c.what);
        Watched w(c.args);
        w.watch.pushKeysWith([&w](const std::string& key) { w.rig.keys().press(key); });
        w.rig.line("wait " + std::to_string(c.askAt));
        w.ask(Request::Kind::quit);
        w.rig.line("wait 60");
        EXPECT_EQ(w.rig.run(), 0) << w.rig.error();
        EXPECT_LT(w.rig.seconds(), c.askAt + 5) << "the program ended";
        EXPECT_EQ(w.rig.trace().find(" cmd 12"), std::string::npos) << "the drive left as it is";
    }
}

TEST(PlayerWatch, ARequestWhileThePlayerWaitsForAKeyIsThatKey)
{
    // Slide-cue waits for the next key: the track-forward key that Next
    // becomes is an ordinary key there, and plays from the cursor's minute.
    Watched w({"--disc", sixTracks});
    w.watch.pushKeysWith([&w](const std::string& key) { w.rig.keys().press(key); });
    w.rig.lines("wait 15\nkey Right\nwait 1");
    w.ask(Request::Kind::next);
    w.rig.lines("wait 3");
    EXPECT_EQ(w.rig.run(), 0) << w.rig.error();
    EXPECT_EQ(movesOf(w.rig.trace()).back(), "E0 01 00 00 18 02 00");
    EXPECT_EQ(test::countOf(movesOf(w.rig.trace()), "E8 02 06"), 0);
}

}  // namespace
}  // namespace zemo
