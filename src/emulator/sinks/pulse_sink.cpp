/*
 * Plays 16-bit stereo samples at 44.1 kHz through PulseAudio's blocking simple API. The
 * constructor opens the one connection that the other methods share, or throws. After that play()
 * queues samples, delayPairs() turns the server's latency into sample pairs, and flush() drops
 * what is queued.
 */
#include <pulse/error.h>
#include <pulse/simple.h>

#include "emulator/sinks/sinks.h"

namespace zemo {

struct PulseSink::Stream {
    pa_simple* s = nullptr;
    ~Stream()
    {
        // Null when the constructor threw, as the member is destroyed then too. Otherwise the
        // drain waits until everything queued has been heard.
        if (s) {
            int error = 0;
            pa_simple_drain(s, &error);
            pa_simple_free(s);
        }
    }
};

namespace {

// A little more than the read-ahead held by the server, a fifth of a second:
// enough to ride out a busy moment of the player; a pause drops what is held.
constexpr std::uint32_t heldBytes = (realTimeReadAhead + 3) * 588 * 4;

}  // namespace

PulseSink::PulseSink(const std::string& device) : stream_(std::make_unique<Stream>())
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16NE;
    sampleFormat.rate = 44100;
    sampleFormat.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = heldBytes;
    // Sound starts once this much is queued, three sectors short of the target length above.
    attr.prebuf = static_cast<std::uint32_t>(realTimeReadAhead) * 588 * 4;
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_->s = pa_simple_new(nullptr, "zemotra", PA_STREAM_PLAYBACK, device.empty() ? nullptr : device.c_str(),
                               "compact disc", &sampleFormat, nullptr, &attr, &error);
    if (!stream_->s)
        throw SoundUnavailable(pa_strerror(error));
}

PulseSink::~PulseSink() = default;

void PulseSink::play(std::span<const std::int16_t> samples)
{
    int error = 0;
    pa_simple_write(stream_->s, samples.data(), samples.size_bytes(), &error);
}

std::int64_t PulseSink::delayPairs()
{
    int error = 0;
    const pa_usec_t usec = pa_simple_get_latency(stream_->s, &error);
    // An error reads as no delay. Otherwise 200,000 us, for example, gives 8,820 pairs.
    if (usec == static_cast<pa_usec_t>(-1))
        return 0;
    return static_cast<std::int64_t>(usec * 44100 / 1'000'000);
}

void PulseSink::flush()
{
    int error = 0;
    pa_simple_flush(stream_->s, &error);
}

}  // namespace zemo
