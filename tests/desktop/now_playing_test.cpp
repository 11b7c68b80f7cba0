// What the desktop reads from the player's state, the title it shows, and
// the keys each request of the media bus becomes in each state.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "emulator/media.h"

namespace zemo {
namespace {

using Keys = std::vector<std::string>;

// Of the status values these tests use, 4 and 8 keep a disc in play, and the pause flag and the
// record then tell playing, paused and cued apart. The others, 12 and 0x40, come out as stopped.
constexpr int playingStatus = 4;
constexpr int holdingStatus = 8;

// A ready disc with the given status, pause flag and Q record. The 12 tracks, 3000 seconds and
// drive 2 are fixed because the loop over the cases expects exactly these in each row.
PlayerState stateWith(int status, int paused, const std::array<int, 10>& q)
{
    PlayerState s;
    s.discReady = 1;
    s.discStatus = status;
    s.paused = paused;
    s.lastTrack = 12;
    s.discTotalSeconds = 3000;
    s.driveNumber = 2;
    // The player's record counts from 1 and the array from 0, so q[0], the control and address
    // byte, lands in subQ[1], the track in subQ[2] and the disc's frame in subQ[10].
    for (int k = 1; k <= 10; ++k)
        s.subQ[k] = q[static_cast<std::size_t>(k - 1)];
    return s;
}

// A CD has 75 frames a second, so 01:02:03 is 62 * 75 + 3 = 4653 frames. The arguments are plain
// decimal, while the records beside them hold the same digits as BCD bytes.
std::int32_t frames(int m, int s, int f) { return (m * 60 + s) * 75 + f; }

TEST(NowPlaying, ReadsTheStateAndTheQRecord)
{
    // Track 3, index 1, 01:02:03 into it, 10:20:30 on the disc.
    const std::array<int, 10> inTrack3{0x01, 0x03, 0x01, 0x01, 0x02, 0x03, 0, 0x10, 0x20, 0x30};
    // The reading before this one. Its 7, 111 and 222 match no record in the table, so a row that
    // expects them shows that the old place was carried over and not read anew.
    NowPlaying before;
    before.playback = Playback::playing;
    before.track = 7;
    before.trackFrame = 111;
    before.discFrame = 222;
    struct Case {
        const char* what;
        PlayerState s;
        Playback playback;
        int track;
        std::int32_t trackFrame;
        std::int32_t discFrame;
    };
    // Status and record are those of a disc in play, so the readiness flag alone has to make this
    // one stopped.
    PlayerState notReady = stateWith(playingStatus, 0, inTrack3);
    notReady.discReady = 0;
    // Three rules meet here. A stopped disc loses its place even with a good record. A record
    // without a usable place keeps the earlier one, while the playback still follows the status. A
    // held disc is cued only in index 1 close to the track's start: 5 frames in is cued, 11 frames
    // in (BCD 0x11) is paused. In index 0 the time within the track is reported as 0, so 1 second
    // and 10 frames of pre-gap do not become 85 frames.
    const Case cases[] = {
        {"playing", stateWith(playingStatus, 0, inTrack3), Playback::playing, 3, frames(1, 2, 3), frames(10, 20, 30)},
        {"held by a pause", stateWith(holdingStatus, 1, inTrack3), Playback::paused, 3, frames(1, 2, 3),
         frames(10, 20, 30)},
        {"held at the end of a play: the next starts", stateWith(holdingStatus, 0, inTrack3), Playback::playing, 3,
         frames(1, 2, 3), frames(10, 20, 30)},
        {"held at the track's start: cued, the player's stop",
         stateWith(holdingStatus, 1, {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0, 0x10, 0x20, 0x30}), Playback::cued, 3, 5,
         frames(10, 20, 30)},
        {"held in the pre-gap: paused", stateWith(holdingStatus, 1, {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0, 0x10, 0x20, 0x30}),
         Playback::paused, 3, 0, frames(10, 20, 30)},
        {"held a little further: paused", stateWith(holdingStatus, 1, {0x01, 0x03, 0x01, 0x00, 0x00, 0x11, 0, 0x10, 0x20, 0x30}),
         Playback::paused, 3, 11, frames(10, 20, 30)},
        {"no disc", stateWith(0x40, 0, inTrack3), Playback::stopped, 0, 0, 0},
        {"stopped", stateWith(12, 0, inTrack3), Playback::stopped, 0, 0, 0},
        {"being set up", notReady, Playback::stopped, 0, 0, 0},
        {"in the pre-gap", stateWith(playingStatus, 0, {0x01, 0x04, 0x00, 0x00, 0x01, 0x10, 0, 0x10, 0x20, 0x30}),
         Playback::playing, 4, 0, frames(10, 20, 30)},
        {"a catalogue record", stateWith(playingStatus, 0, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}), Playback::playing,
         7, 111, 222},
        {"the lead-in", stateWith(playingStatus, 0, {0x01, 0x00, 0xA1, 0, 0, 0, 0, 0x12, 0, 0}), Playback::playing,
         7, 111, 222},
        {"the lead-out", stateWith(playingStatus, 0, {0x01, 0xAA, 0x01, 0, 0, 0x05, 0, 0x50, 0, 0}),
         Playback::playing, 7, 111, 222},
        {"no record", stateWith(playingStatus, 0, {}), Playback::playing, 7, 111, 222},
        {"a second that is no BCD", stateWith(playingStatus, 0, {0x01, 0x03, 0x01, 0x01, 0x6A, 0, 0, 0x10, 0, 0}),
         Playback::playing, 7, 111, 222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NowPlaying n = nowPlayingOf(c.s, before);
        EXPECT_EQ(n.playback, c.playback);
        EXPECT_EQ(n.track, c.track);
        EXPECT_EQ(n.trackFrame, c.trackFrame);
        EXPECT_EQ(n.discFrame, c.discFrame);
        // Drive, last track and disc length come from the state itself, so they hold in the
        // stopped rows too.
        EXPECT_EQ(n.drive, 2);
        EXPECT_EQ(n.lastTrack, 12);
        EXPECT_EQ(n.discSeconds, 3000);
    }
    // A record that gives no place (one in twenty) leaves a cue cued.
    NowPlaying cued = before;
    cued.playback = Playback::cued;
    // A cue stands at the track's start. The 111 copied from the earlier reading would lie beyond
    // the 11 frames that already count as paused above.
    cued.trackFrame = 0;
    EXPECT_EQ(nowPlayingOf(stateWith(holdingStatus, 1, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}), cued).playback,
              Playback::cued);
    // Queued play, shuffled or the user's own, is read whatever plays.
    PlayerState queued = stateWith(0x40, 0, inTrack3);
    // The status is 0x40, which the table reads as stopped, so the flag must be copied before or
    // apart from any decision about playback.
    queued.queuePlay = 1;
    EXPECT_TRUE(nowPlayingOf(queued, before).queuePlay);
    EXPECT_TRUE(announcementOf(nowPlayingOf(queued, before), nullptr, 1).shuffle);
    // A record from before the disc was set up counts for nothing.
    const NowPlaying fresh = nowPlayingOf(stateWith(playingStatus, 0, inTrack3), NowPlaying{}, false);
    // Playback still follows the status. The record names track 3, but the last argument, false,
    // rules it out, and the empty earlier reading leaves the track at 0.
    EXPECT_EQ(fresh.playback, Playback::playing);
    EXPECT_EQ(fresh.track, 0);
}

// Three tracks after the standard pre-gap, with names for two of them.
std::shared_ptr<const Media> namedDisc()
{
    DiscLayout layout;
    // Each track gives the start of its pre-gap, then its index 1, here 150 frames (two seconds)
    // later. The length test below depends on this distance.
    layout.tracks = {{1, 0, 150, 0, {}}, {2, 15000, 15150, 0, {}}, {3, 30000, 30150, 0, {}}};
    layout.leadOut = 45150;
    DiscNames names;
    names.title = "The Album";
    names.performer = "The Band";
    // The third title holds an escape sequence that sets a terminal's window title, and a byte
    // that is not UTF-8. The title expected below has no blank in front where the escape was, a
    // single blank where the bell and the space meet, and U+FFFD (EF BF BD) for the bad byte.
    names.tracks = {{1, "Intro", "", ""}, {2, "Song", "A Guest", ""}, {3, "\x1b]2;evil\x07 \xff", "", ""}};
    return std::make_shared<const Media>(std::move(layout), std::move(names));
}

TEST(NowPlaying, TitleSaysWhatPlays)
{
    // The rows below hold bare pointers into these two discs, so both must stay alive until the
    // loop is done.
    const auto disc = namedDisc();
    const auto plain = trackListDisc("3:00,3:00,3:00");
    struct Case {
        const char* what;
        Playback playback;
        int track;
        int lastTrack;
        const Media* disc;
        const char* title;
    };
    const Case cases[] = {
        {"nothing in play", Playback::stopped, 0, 3, disc.get(), "ZEMOTRA"},
        {"the track's title, the disc's performer", Playback::playing, 1, 3, disc.get(), "track 1/3: Intro - The Band"},
        {"the track's own performer", Playback::playing, 2, 3, disc.get(), "track 2/3: Song - A Guest"},
        {"paused: the same", Playback::paused, 2, 3, disc.get(), "track 2/3: Song - A Guest"},
        {"a name's controls and bad bytes are blanks", Playback::playing, 3, 3, disc.get(),
         "track 3/3: ]2;evil \xEF\xBF\xBD - The Band"},
        {"a disc without names", Playback::playing, 2, 3, plain.get(), "track 2/3"},
        {"names unknown (the real card)", Playback::playing, 2, 3, nullptr, "track 2/3"},
        {"the last track not yet known", Playback::playing, 2, 0, nullptr, "track 2"},
        {"no track read yet", Playback::playing, 0, 3, disc.get(), "ZEMOTRA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so that nothing set for one row can reach the title of the next.
        NowPlaying now;
        now.playback = c.playback;
        now.track = c.track;
        now.lastTrack = c.lastTrack;
        EXPECT_EQ(titleText(announcementOf(now, c.disc, 1)), c.title);
    }

    NowPlaying now;
    now.playback = Playback::playing;
    now.track = 2;
    now.lastTrack = 3;
    const Announcement a = announcementOf(now, disc.get(), 4);
    EXPECT_EQ(a.album, "The Album");
    // The number passed in comes back unchanged as the announcement's disc.
    EXPECT_EQ(a.disc, 4u);
    // From index 1 of track 2 to the pre-gap of track 3: 14850 frames.
    EXPECT_EQ(a.lengthMicros, 14850LL * 1'000'000 / 75);
    // Index 1 of track 3 is at 30150 and the lead-out at 45150, which leaves 15000 frames, or 200
    // seconds. Without a disc there is no table to measure from, and the length is -1.
    now.track = 3;
    EXPECT_EQ(announcementOf(now, disc.get(), 4).lengthMicros, 15000LL * 1'000'000 / 75) << "to the lead-out";
    EXPECT_EQ(announcementOf(now, nullptr, 4).lengthMicros, -1);
}

// Both places get 30 frames more than the whole second, so 60 means 60.4 seconds. The seeks are
// thus worked out from a place between seconds, as in real play.
NowPlaying inPlay(Playback playback, int trackSecond, int discSecond, int discSeconds = 3000)
{
    NowPlaying n;
    n.playback = playback;
    n.track = 3;
    n.lastTrack = 12;
    n.discSeconds = discSeconds;
    n.trackFrame = trackSecond * 75 + 30;
    n.discFrame = discSecond * 75 + 30;
    return n;
}

// The track defaults to 3, the one inPlay() plays, so a SetPosition counts as meant for the
// current track unless a case names another.
Request asking(Request::Kind kind, std::int64_t seconds = 0, int track = 3)
{
    Request r;
    r.kind = kind;
    r.micros = seconds * 1'000'000;
    r.track = track;
    return r;
}

// For values near the 64-bit limits, which asking() would overflow when it multiplies seconds by a
// million.
Request askingMicros(Request::Kind kind, std::int64_t micros)
{
    Request r = asking(kind);
    r.micros = micros;
    return r;
}

Request shuffle(bool on)
{
    Request r = asking(Request::Kind::shuffle);
    r.on = on;
    return r;
}

TEST(RemoteKeys, EachRequestIsTheKeyOfItsStateOrNone)
{
    using Kind = Request::Kind;
    const std::int64_t length = 300'000'000;
    NowPlaying stopped;
    stopped.lastTrack = 12;
    const NowPlaying playing = inPlay(Playback::playing, 60, 600);
    const NowPlaying paused = inPlay(Playback::paused, 60, 600);
    NowPlaying cued = inPlay(Playback::cued, 0, 540);
    // Puts the cue exactly at the start, without the 30 frames inPlay() adds.
    cued.trackFrame = 0;
    struct Case {
        const char* what;
        Request r;
        Keys whenStopped;
        Keys whenPlaying;
        Keys whenPaused;
        Keys whenCued;
    };
    // The space key is a toggle, so Pause must send nothing to a disc already held, or it would
    // start it again. In the same way Play sends nothing while playing, and Stop nothing once
    // cued. Without a disc in play only Quit has keys.
    const Case cases[] = {
        {"PlayPause: the pause toggle", asking(Kind::playPause), {}, {" "}, {" "}, {" "}},
        {"Play: the play key releases a pause or a cue", asking(Kind::play), {}, {}, {"P"}, {"P"}},
        {"Pause", asking(Kind::pause), {}, {" "}, {}, {}},
        {"Stop: cue to the start and hold (paused, the first cue releases)", asking(Kind::stop), {}, {"C"},
         {"C", "C"}, {}},
        {"Next: the track-forward key", asking(Kind::next), {}, {"'"}, {"'"}, {"'"}},
        {"Previous: the track-back key", asking(Kind::previous), {}, {";"}, {";"}, {";"}},
        {"Seek ten seconds on", asking(Kind::seek, 10), {}, {"]"}, {"]"}, {"]"}},
        {"SetPosition to the track's start", asking(Kind::setPosition, 0), {}, {";"}, {";"}, {}},
        {"Quit: Q, or without a disc in play the sign-off and a key", asking(Kind::quit), {"\x1b", " "}, {"Q"},
         {"Q"}, {"Q"}},
        {"Shuffle on: shuffle play, a pause released first", shuffle(true), {}, {"/"}, {" ", "/"}, {" ", "/"}},
        {"Shuffle off while it is off", shuffle(false), {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keysFor(c.r, stopped, length), c.whenStopped);
        EXPECT_EQ(keysFor(c.r, playing, length), c.whenPlaying);
        EXPECT_EQ(keysFor(c.r, paused, length), c.whenPaused);
        EXPECT_EQ(keysFor(c.r, cued, length), c.whenCued);
    }
    // In queued play: off is the queue key, on is nothing more.
    NowPlaying queued = playing;
    // Differs from the playing state in this flag alone, so the change in keys is due to it:
    // shuffle off now sends a key, and shuffle on, which sent one in the table, sends none.
    queued.queuePlay = true;
    EXPECT_EQ(keysFor(shuffle(false), queued, length), Keys{"T"});
    EXPECT_EQ(keysFor(shuffle(true), queued, length), Keys{});
}

TEST(RemoteKeys, SeeksAreTheSkipsThatComeNearest)
{
    using Kind = Request::Kind;
    const std::int64_t length = 300'000'000;
    // The track is at 60.4 seconds of 300 and the disc at 600.4 of 3000.
    const NowPlaying minuteIn = inPlay(Playback::playing, 60, 600);
    // Round brackets make three copies of the key; the rows with Keys(9, ...) and the like count
    // the same way.
    const Keys tens3(3, "]");
    // With these two, adding the current place to the most, or negating the least, would overflow
    // a 64-bit integer, so the bounds have to be checked in a way that avoids both.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* what;
        Request r;
        NowPlaying now;
        std::int64_t length;
        Keys keys;
    };
    // Skips of one size are used, never a mix: 90 seconds on is nine tens, though a minute and
    // three tens would be fewer keys. For 62, one minute and six tens both miss by 2, and the
    // minute wins. For 24, two tens miss by 4 and three by 6. The disc's bounds also stop a run of
    // skips: from second 2985 of 3000 a second ten would pass the end, and from second 600 forty
    // minutes reach 3000. A Seek past the track's end goes to the next track, but a SetPosition
    // there does nothing.
    const Case cases[] = {
        {"a little way: nothing comes nearer", asking(Kind::seek, 2), minuteIn, length, {}},
        {"24 s on: two ten-second skips", asking(Kind::seek, 24), minuteIn, length, {"]", "]"}},
        {"26 s on: three", asking(Kind::seek, 26), minuteIn, length, tens3},
        {"30 s back", asking(Kind::seek, -30), minuteIn, length, {"[", "[", "["}},
        {"a minute on: one minute skip", asking(Kind::seek, 60), minuteIn, length, {"}"}},
        {"62 s on: the minute skip misses no more", asking(Kind::seek, 62), minuteIn, length, {"}"}},
        {"90 s on: nine ten-second skips", asking(Kind::seek, 90), minuteIn, length, Keys(9, "]")},
        {"two minutes back", asking(Kind::seek, -120), inPlay(Playback::playing, 200, 900), length, {"{", "{"}},
        {"back to the first seconds: the track's start", asking(Kind::seek, -58), minuteIn, length, {";"}},
        {"back past the start: the track's start", asking(Kind::seek, -70), minuteIn, length, {";"}},
        {"on past the end: the next track", asking(Kind::seek, 240), minuteIn, length, {"'"}},
        {"the length unknown: on past where the end would be", asking(Kind::seek, 240), minuteIn, -1,
         Keys(4, "}")},
        {"a step would wrap below the disc's 10 s", asking(Kind::seek, -10), inPlay(Playback::playing, 18, 19),
         length, {}},
        {"a step would wrap past the disc's end", asking(Kind::seek, 20), inPlay(Playback::playing, 60, 2985, 3000),
         -1, {"]"}},
        {"no minute skip into the disc's first minute", asking(Kind::seek, -60),
         inPlay(Playback::playing, 100, 102), length, Keys(6, "[")},
        {"SetPosition 90 s", asking(Kind::setPosition, 90), minuteIn, length, tens3},
        {"SetPosition in another track: nothing", asking(Kind::setPosition, 90, 4), minuteIn, length, {}},
        {"SetPosition past the end: nothing", asking(Kind::setPosition, 301), minuteIn, length, {}},
        {"SetPosition below 0: nothing", asking(Kind::setPosition, -1), minuteIn, length, {}},
        // The largest and smallest offsets and places the bus can carry.
        {"Seek by the most: the next track", askingMicros(Kind::seek, most), minuteIn, length, {"'"}},
        {"Seek by 10^18: the next track", askingMicros(Kind::seek, 1'000'000'000'000'000'000), minuteIn, length,
         {"'"}},
        {"Seek by the least: the track's start", askingMicros(Kind::seek, least), minuteIn, length, {";"}},
        {"Seek by the most, the length unknown: on to the disc's last minute", askingMicros(Kind::seek, most),
         minuteIn, -1, Keys(40, "}")},
        {"Seek by the least, the length unknown: the track's start", askingMicros(Kind::seek, least), minuteIn, -1,
         {";"}},
        {"SetPosition at the most: nothing", askingMicros(Kind::setPosition, most), minuteIn, length, {}},
        {"SetPosition at the most, the length unknown: nothing", askingMicros(Kind::setPosition, most), minuteIn,
         -1, {}},
        {"SetPosition at the least: nothing", askingMicros(Kind::setPosition, least), minuteIn, length, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length is the row's own, and -1 stands for unknown: the track's end then sets no
        // limit, but its start still does.
        EXPECT_EQ(keysFor(c.r, c.now, c.length), c.keys);
    }
}

}  // namespace
}  // namespace zemo
