#pragma once

// The desktop follows the player: what plays goes into the title bar and
// onto the session bus (MPRIS), and the desktop's media keys come back as
// the keys the player would get from the keyboard. All of it reads the
// player's state after each pass of its main loop, through the keyboard the
// player polls; none of it touches the page or the drive.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/lookup/lookup.h"
#include "platform/platform.h"
#include "platform/title_bar.h"
#include "state/player_state.h"

namespace zemo {

class Media;

// ---------------------------------------------------------------- now_playing.cpp

enum class Playback : std::uint8_t {
    stopped,  // no disc in play: none, not ready, stopped, being set up
    playing,  // the drive plays, or holds at the end of a play with the next about to start
    paused,   // the player holds a position by command (a pause)
    cued,     // the player holds at the start of a track by command (C): its own stop
};

// What the desktop sees of the player after a pass of its main loop.
struct NowPlaying {
    Playback playback = Playback::stopped;
    int drive = 0;                // the player's drive
    int track = 0;                // under the pick-up, 1-99; 0 while stopped or not yet known
    int lastTrack = 0;            // 0 while not known
    int discSeconds = 0;          // the disc's length
    std::int32_t trackFrame = 0;  // place in the track, 75 frames to the second (0 in its pre-gap)
    std::int32_t discFrame = 0;   // place on the disc
    bool queuePlay = false;       // queued play is on (shuffle play, or a queue of the user's)
    bool operator==(const NowPlaying&) const = default;
};

// The player's state as the desktop tells it. Where the latest Q record
// holds no position (a catalogue record, the lead-in, the lead-out) or is
// not fresh (it was read before the disc in play was set up), the track and
// places of `before` stand.
NowPlaying nowPlayingOf(const PlayerState& s, const NowPlaying& before, bool freshRecord = true);

// What the title bar and the bus say of the track in play.
struct Announcement {
    Playback playback = Playback::stopped;
    int track = 0;
    int lastTrack = 0;
    std::uint32_t disc = 0;          // counts the discs set up, so that track ids differ
    std::string title;               // the track's, or ""
    std::string performer;           // the track's, else the disc's, or ""
    std::string album;               // the disc's title, or ""
    std::int64_t lengthMicros = -1;  // the track's length; -1 when not known
    bool shuffle = false;            // queued play: the tracks in an order of their own
    bool inPlay() const { return playback != Playback::stopped && track > 0; }
    bool operator==(const Announcement&) const = default;
};

// disc: the medium in the player's drive, or null (its names and lengths
// unknown); names: the names to tell of it, its own where null.
Announcement announcementOf(const NowPlaying& now, const Media* disc, std::uint32_t discCount,
                            const DiscNames* names = nullptr);

// "ZEMOTRA", or while a disc is in play "track N/M: title - performer"
// (the names where known, the numbers always).
std::string titleText(const Announcement& a);

// ---------------------------------------------------------------- remote_keys.cpp

// What the desktop asks of the player.
struct Request {
    enum class Kind : std::uint8_t { playPause, play, pause, stop, next, previous, seek, setPosition, quit, shuffle };
    Kind kind = Kind::playPause;
    std::int64_t micros = 0;  // seek: the offset; setPosition: the place in the track
    int track = 0;            // setPosition: the track it names
    bool on = false;          // shuffle: on or off
};

// The keys that do what r asks in the state the player is in, as the
// keyboard would give them; none when no key can do it now. lengthMicros:
// the track's length, or -1. Any offset and place, to the largest and
// smallest, is taken: a seek past the track's end is the next track, one
// before its start the start.
std::vector<std::string> keysFor(const Request& r, const NowPlaying& now, std::int64_t lengthMicros);

// ---------------------------------------------------------------- player_watch.cpp

// The player's keyboard, over the platform's own: at each poll it reads the
// player's state (the title bar is set there, on the player's thread, and
// the bus is told of changes), and it hands the player the keys of what the
// desktop asks. A request is done once the player has shown the effect of
// the one before (a change in what plays, a jump of the place, a wait for a
// key, or a while); keys after the first of a request come one to a poll,
// each after a poll that found none, as a skip mode takes them from a hand
// at the keyboard.
class PlayerWatch final : public KeyInput {
public:
    PlayerWatch(KeyInput& keys, MachineClock& clock);

    // --- set up before the player runs
    void follow(const PlayerState& state);
    void showTitleOn(TitleBar* bar);  // shows "ZEMOTRA" on it now; null: the title is left alone
    void readDiscsWith(std::function<std::shared_ptr<const Media>(int drive)> discIn);
    // Names found for discs that carry none (null: a disc's own names only).
    void lookNamesUpWith(DiscLookup* lookup) { lookup_ = lookup; }
    // How a key joins the platform's queue and ends its waits: callable
    // from any thread (the bus asks from its own).
    void pushKeysWith(std::function<void(const std::string&)> push);
    // Run on the player's thread after each change of the announcement or jump of the place.
    void onChange(std::function<void()> tell);

    // --- the player's keyboard
    std::string poll() override;
    bool waitForKey(std::int64_t deadlineMicros) override;
    void assignFunctionKey(int n, const std::string& text) override { keys_.assignFunctionKey(n, text); }
    void hideKeyLine() override { keys_.hideKeyLine(); }

    // --- for the desktop, from any thread
    void ask(const Request& r);
    NowPlaying now() const;
    Announcement announcement() const;
    std::uint64_t jumps() const;  // how often the place has jumped (a seek, a skip, a new play)

private:
    // Reads the state; returns a paced key to give now (never while parking), or "".
    std::string publish(bool parking);
    bool settledLocked() const;
    void serviceLocked();
    void takenLocked();

    KeyInput& keys_;
    MachineClock& clock_;
    const PlayerState* state_ = nullptr;
    TitleBar* bar_ = nullptr;
    std::function<std::shared_ptr<const Media>(int)> discIn_;
    std::function<void(const std::string&)> push_;
    std::function<void()> tell_;
    DiscLookup* lookup_ = nullptr;

    // the player's thread
    NowPlaying mine_;
    Announcement mineShown_;
    std::shared_ptr<const Media> disc_;
    std::uint32_t discCount_ = 0;
    std::uint64_t lookupTicket_ = 0;    // the disc's lookup while it is not done, else 0
    std::uint64_t lookupsSeen_ = 0;     // the looker-up's count of lookups done, when last looked at
    std::optional<DiscNames> found_;  // the disc's names with those found for it
    int lastDiscReady_ = -1;
    int lastDrive_ = -1;
    SubQ staleQ_;                // the record as it stood when the disc was set up
    bool staleQKnown_ = false;
    std::string lastTitle_;
    bool lastPollEmpty_ = true;
    std::int32_t baseFrame_ = 0;  // where the place was last seen to move, and when
    std::int64_t baseMicros_ = 0;

    // shared with the desktop, under lock_
    mutable std::mutex lock_;
    NowPlaying now_;
    Announcement shown_;
    std::uint64_t jumps_ = 0;
    std::uint64_t changes_ = 0;  // of the announcement, and jumps
    std::deque<Request> asked_;
    std::string awaiting_;              // the first key of a request, pushed and not yet read
    std::uint64_t pushedAt_ = 0;        // publishes_ when it was pushed
    std::deque<std::string> paced_;     // the rest of its keys
    bool effectAwaited_ = false;        // a request's keys have gone; its effect not yet seen
    std::uint64_t publishes_ = 0;
    std::uint64_t takenAt_ = 0;         // publishes_ when its last key was read
    std::uint64_t changesAtTake_ = 0;
    bool parkedSinceTake_ = false;
};

// ---------------------------------------------------------------- mpris.cpp

// org.mpris.MediaPlayer2 and its Player interface on the session bus, from
// a thread of its own that sleeps on the bus and on the watch's changes.
class Mpris {
public:
    explicit Mpris(PlayerWatch& watch);
    ~Mpris();
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;
    // One sentence each (no session bus, the bus gone), for after the terminal is given back.
    std::vector<std::string> notices() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- desktop.cpp

struct DesktopOptions {
    TitleBar* titleBar = nullptr;  // none: the title is left alone
    bool mediaBus = false;         // join the session bus
    std::function<void(const std::string&)> pushKey;                // the realisation's, thread-safe
    std::function<std::shared_ptr<const Media>(int drive)> discIn;  // none with the real card
    std::optional<LookupSettings> lookup;                           // none: no names are looked up
};

// What src/app builds around a player shown on a terminal or in a window.
class Desktop {
public:
    Desktop(KeyInput& keys, MachineClock& clock, DesktopOptions options);
    ~Desktop();
    // The keyboard the player reads, over `keys`.
    KeyInput& keys() { return watch_; }
    // The player's state; before it runs.
    void follow(const PlayerState& state) { watch_.follow(state); }
    std::vector<std::string> notices() const;

private:
    std::unique_ptr<DiscLookup> lookup_;
    PlayerWatch watch_;
    std::unique_ptr<Mpris> mpris_;
};

}  // namespace zemo
