#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// n presses of key: the skip mode steps its target once for each.
std::vector<std::string> presses(const std::string& key, int n)
{
    return std::vector<std::string>(static_cast<std::size_t>(n), key);
}

// The presses of a skip of `step` seconds that come nearest to `distance`
// (its size) without stepping the target out of [lowest, disc length].
int pressesFor(double distance, int step, int direction, int fromSecond, int lowest, int discSeconds)
{
    int n = std::min(static_cast<int>(std::lround(distance / step)), mostPresses);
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
    const bool playing = now.playback == Playback::playing && now.track > 0;
    const bool paused = now.playback == Playback::paused && now.track > 0;
    const bool inPlay = playing || paused;
    const std::int64_t here = std::int64_t{now.trackFrame} * 1'000'000 / framesPerSecondOfDisc;
    switch (r.kind) {
    case Kind::playPause: return inPlay ? std::vector<std::string>{pauseKey} : std::vector<std::string>{};
    case Kind::play: return paused ? std::vector<std::string>{playKey} : std::vector<std::string>{};
    case Kind::pause: return playing ? std::vector<std::string>{pauseKey} : std::vector<std::string>{};
    // A cue while paused would release the pause: stopped enough already.
    case Kind::stop: return playing ? std::vector<std::string>{cueKey} : std::vector<std::string>{};
    case Kind::next: return inPlay ? std::vector<std::string>{trackForward} : std::vector<std::string>{};
    case Kind::previous: return inPlay ? std::vector<std::string>{trackBack} : std::vector<std::string>{};
    case Kind::seek:
        return inPlay ? seekKeys(now, here + r.micros, lengthMicros, true) : std::vector<std::string>{};
    case Kind::setPosition:
        if (!inPlay || r.track != now.track || r.micros < 0 || (lengthMicros >= 0 && r.micros > lengthMicros))
            return {};
        return seekKeys(now, r.micros, lengthMicros, false);
    }
    return {};
}

}  // namespace zemo
