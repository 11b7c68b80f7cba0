#pragma once

// The audio sinks: a WAV file of exactly what the drive put out, and the sound
// system (PulseAudio's simple API, which reports the delay of what it holds).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulator/audio.h"

namespace zemo {

// Sectors a real-time sink is kept ahead of the play; it starts sounding once it
// holds that many, so the sector handed over sounds when its time comes.
inline constexpr std::int32_t realTimeReadAhead = 12;

// 16-bit stereo 44.1 kHz PCM; the header is completed when the sink closes.
// Throws MachineError when the file cannot be written.
class WavSink final : public AudioSink {
public:
    explicit WavSink(const std::string& path);
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;
    void play(std::span<const std::int16_t> samples) override;
    std::int64_t pairsWritten() const { return bytes_ / 4; }

private:
    void writeHeader();
    std::FILE* file_ = nullptr;
    std::int64_t bytes_ = 0;  // of sample data
};

// A playback stream on the sound server. Throws SoundUnavailable.
class PulseSink final : public AudioSink {
public:
    // `device` "" is the server's default sink.
    explicit PulseSink(const std::string& device = "");
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;
    void play(std::span<const std::int16_t> samples) override;
    std::int64_t delayPairs() override;
    void flush() override;
    bool realTime() const override { return true; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

struct SoundUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace zemo
