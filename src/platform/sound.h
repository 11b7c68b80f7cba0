#pragma once

// Where the sound of the drives goes, as the emulated machine sees it: a file
// that takes every sample as played, and a sound device played in real time
// whose delay is the clock of the play while it sounds. src/app opens them
// (platform/sound/sinks.h) and hands them to the machine.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

namespace zemo {

// Compact disc audio: 44,100 sample pairs a second, 16 bits a sample.
inline constexpr std::int64_t cdSampleRate = 44'100;

// Takes interleaved stereo samples as they are played (a WAV file).
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Interleaved stereo samples at cdSampleRate, already mixed for the channel.
    virtual void play(std::span<const std::int16_t> samples) = 0;
};

// A sound device played in real time: it holds what it is handed and says how
// much of it is still to be heard. Its calls may wait for the device (a round
// trip to the sound server) but never long.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // False once the device or its server has gone; reopen() then tries again.
    virtual bool ready() = 0;
    virtual bool reopen() = 0;
    // The sample pairs it is kept holding: what a refill tops it up to.
    virtual std::int64_t bufferPairs() const = 0;
    // Plays these after what it holds, starting at once if it was at rest.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // Sample pairs handed over since the last stop() and not yet heard, as of
    // now (more than were handed while the first are still on their way to the
    // speaker); nothing when the device cannot tell.
    virtual std::optional<std::int64_t> delayPairs() = 0;
    // Drops all it holds at once, and rests until the next write.
    virtual void stop() = 0;
    // Called from the device's own thread when it goes away, so that the
    // feeder need not wait for its next turn to notice.
    virtual void onLost(std::function<void()> wake) { (void)wake; }
};

// A sound device that cannot be opened: why, in a few words.
struct SoundUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The buffer a sound device is kept holding, in milliseconds: refilled when
// about half of it has been heard, so the feeder wakes a few times a second.
inline constexpr int soundBufferMillis = 450;

}  // namespace zemo
