#pragma once

// The channel bits of the drive's play and channel commands, as they mix the
// sound of the sectors it plays.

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
