#pragma once

// Where the sound of the sectors a drive plays goes: a WAV file, the sound
// system, or nowhere.

#include <cstdint>
#include <span>

namespace zemo {

// The channel bits of the play and channel commands.
enum class AudioChannel : std::uint8_t {
    stereo = 0,  // both channels as recorded
    left = 1,    // the left channel on both sides
    right = 2,   // the right channel on both sides
    mute = 3,    // silence
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Interleaved stereo samples at 44.1 kHz, already mixed for the channel.
    virtual void play(std::span<const std::int16_t> samples) = 0;
    // Sample pairs handed over and not yet heard.
    virtual std::int64_t delayPairs() { return 0; }
    // Drops what is held, so that a pause or a seek falls silent at once.
    virtual void flush() {}
    // True when the sink plays in real time and must be kept fed ahead.
    virtual bool realTime() const { return false; }
};

class NullSink final : public AudioSink {
public:
    void play(std::span<const std::int16_t>) override {}
};

// Applies the channel bits to one block of interleaved stereo samples.
inline void mixChannel(std::span<std::int16_t> samples, AudioChannel channel)
{
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        switch (channel) {
        case AudioChannel::stereo: break;
        case AudioChannel::left: samples[i + 1] = samples[i]; break;
        case AudioChannel::right: samples[i] = samples[i + 1]; break;
        case AudioChannel::mute: samples[i] = samples[i + 1] = 0; break;
        }
    }
}

}  // namespace zemo
