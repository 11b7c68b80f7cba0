#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "desktop/desktop.h"

namespace zemo {

namespace {

// The player's keys, as the keyboard gives them (F3, F4, F5-F9 produce the same).
const std::string pauseKey = " ";        // pause, and release a pause
const std::string playKey = "P";         // F3: play in the active mode (releases a pause)
const std::string cueKey = "C";          // cue to the start of the track and hold
const std::string trackForward = "'";    // F9
const std::string trackBack = ";";       // F4: the track's start, or in its first seconds the one before
const std::string minuteBack = "{";      // F5
const std::string tenSecondsBack = "[";  // F6
const std::string tenSecondsForward = "]";  // F7
const std::string minuteForward = "}";      // F8
const std::string quitKey = "Q";            // the program ends, the drive left as it is
const std::string escapeKey = "\x1b";       // the program ends through the sign-off screen
const std::string anyKey = " ";             // ends the sign-off screen's wait
const std::string shufflePlay = "/";        // the queue filled with every track, shuffled, played
const std::string queuePlayKey = "T";       // queued play on and off

constexpr int framesPerSecondOfDisc = 75;  // of the Q record's times
constexpr double microsPerSecond = 1e6;
// Within this of the target a seek does nothing: no skip comes nearer.
constexpr double closeEnoughSeconds = 5;
// The track-back key restarts the track only this far into it.
constexpr double trackBackRestartsAfter = 5;
// The bounds of the skip targets: a step below or past them wraps round the disc.
constexpr int lowestTenSecondTarget = 10;
constexpr int lowestMinuteTarget = 60;
// A target this many skips away is left alone.
constexpr int mostPresses = 600;

// here + offset, held within what a place can be.
std::int64_t clampedSum(std::int64_t here, std::int64_t offset)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (offset > 0 && here > most - offset)
        return most;
    if (offset < 0 && here < least - offset)
        return least;
    return here + offset;
}

// n presses of key: the skip mode steps its target once for each.
std::vector<std::string> presses(const std::string& key, int n)
{
    return std::vector<std::string>(static_cast<std::size_t>(n), key);
}

// The presses of a skip of `step` seconds that come nearest to `distance`
// (its size) without stepping the target out of [lowest, disc length].
int pressesFor(double distance, int step, int direction, int fromSecond, int lowest, int discSeconds)
{
    // (bounded before it is made a whole number: a distance may be any size)
    int n = static_cast<int>(std::lround(std::min(distance / step, static_cast<double>(mostPresses))));
    while (n > 0) {
        const int end = fromSecond + direction * step * n;
        if (end >= lowest && end <= discSeconds)
            break;
        --n;
    }
    return n;
}

// The keys that bring the place in the track to targetMicros.
std::vector<std::string> seekKeys(const NowPlaying& now, std::int64_t targetMicros, std::int64_t lengthMicros,
                                  bool pastEndIsNext)
{
    if (targetMicros < 0)
        targetMicros = 0;
    if (lengthMicros >= 0 && targetMicros >= lengthMicros)
        return pastEndIsNext ? std::vector<std::string>{trackForward} : std::vector<std::string>{};
    const double target = static_cast<double>(targetMicros) / microsPerSecond;
    const double here = static_cast<double>(now.trackFrame) / framesPerSecondOfDisc;
    const double distance = std::fabs(target - here);
    if (distance < closeEnoughSeconds)
        return {};
    // The start of the track: the track-back key goes there (the place is past its first seconds).
    if (target < trackBackRestartsAfter && here >= trackBackRestartsAfter)
        return {trackBack};
    // The skip modes step from the whole second of the disc the drive is at.
    const int direction = target > here ? 1 : -1;
    const int fromSecond = now.discFrame / framesPerSecondOfDisc;
    const int tens = pressesFor(distance, 10, direction, fromSecond, lowestTenSecondTarget, now.discSeconds);
    const int minutes = pressesFor(distance, 60, direction, fromSecond, lowestMinuteTarget, now.discSeconds);
    const double tensMiss = std::fabs(distance - 10.0 * tens);
    const double minutesMiss = std::fabs(distance - 60.0 * minutes);
    if (minutes > 0 && minutesMiss <= tensMiss)
        return presses(direction > 0 ? minuteForward : minuteBack, minutes);
    if (tens > 0)
        return presses(direction > 0 ? tenSecondsForward : tenSecondsBack, tens);
    return {};
}

}  // namespace

std::vector<std::string> keysFor(const Request& r, const NowPlaying& now, std::int64_t lengthMicros)
{
    using Kind = Request::Kind;
    using Keys = std::vector<std::string>;
    const bool playing = now.playback == Playback::playing && now.track > 0;
    const bool paused = now.playback == Playback::paused && now.track > 0;
    const bool cued = now.playback == Playback::cued && now.track > 0;
    // Held by a pause or a cue: the pause key and the play key release it.
    const bool held = paused || cued;
    const bool inPlay = playing || held;
    const std::int64_t here = std::int64_t{now.trackFrame} * 1'000'000 / framesPerSecondOfDisc;
    switch (r.kind) {
    case Kind::playPause: return inPlay ? Keys{pauseKey} : Keys{};
    case Kind::play: return held ? Keys{playKey} : Keys{};
    case Kind::pause: return playing ? Keys{pauseKey} : Keys{};
    // While paused a cue releases the pause: the second one cues.
    case Kind::stop: return playing ? Keys{cueKey} : paused ? Keys{cueKey, cueKey} : Keys{};
    case Kind::next: return inPlay ? Keys{trackForward} : Keys{};
    case Kind::previous: return inPlay ? Keys{trackBack} : Keys{};
    case Kind::seek:
        return inPlay ? seekKeys(now, clampedSum(here, r.micros), lengthMicros, true) : Keys{};
    case Kind::setPosition:
        // Outside the track (or, its length unknown, past the disc's end): nothing.
        if (!inPlay || r.track != now.track || r.micros < 0 || (lengthMicros >= 0 && r.micros > lengthMicros) ||
            r.micros / 1'000'000 > now.discSeconds)
            return {};
        return seekKeys(now, r.micros, lengthMicros, false);
    // With a disc in play the quit key; otherwise (the player asks for a
    // disc, or sets one up, where Q is no key) through the sign-off screen.
    case Kind::quit: return inPlay ? Keys{quitKey} : Keys{escapeKey, anyKey};
    // Shuffle play starts from plain play: a pause is released first, as a
    // pause would end the queued play that shuffle play begins.
    case Kind::shuffle:
        if (!inPlay || r.on == now.queuePlay)
            return {};
        if (!r.on)
            return {queuePlayKey};
        return held ? Keys{pauseKey, shufflePlay} : Keys{shufflePlay};
    }
    return {};
}

}  // namespace zemo
