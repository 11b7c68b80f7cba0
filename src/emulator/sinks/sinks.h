#pragma once

// The audio sinks: a WAV file of exactly what the drive put out, and the sound
// devices played in real time (a stream on the sound server, or an ALSA
// device), whose delay is the clock of the play while they sound.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/audio.h"

namespace zemo {

// 16-bit stereo 44.1 kHz PCM. The header is brought up to date after every
// write, so the file is complete at every moment: a run ended by a signal
// leaves a file of what was played. Throws MachineError when the file cannot be
// made, OutputFailed when a write fails (a full disc, the file size limit);
// after a failure it writes nothing more.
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
    [[noreturn]] void failed(int error);
    std::string path_;
    int fd_ = -1;
    bool broken_ = false;
    std::int64_t bytes_ = 0;  // of sample data in the file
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

// A playback stream on the PulseAudio server (the default sink, or `device`),
// through the asynchronous API on a thread of its own: a buffer of a little
// under half a second asked for without latency adjustment, so that the server
// keeps what was asked, and the delay read from the server's own timing.
// Throws SoundUnavailable.
class PulseSink final : public SoundDevice {
public:
    explicit PulseSink(const std::string& device = "");
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    bool ready() override;
    bool reopen() override;
    std::int64_t bufferPairs() const override;
    void write(std::span<const std::int16_t> samples) override;
    std::optional<std::int64_t> delayPairs() override;
    void stop() override;
    void onLost(std::function<void()> wake) override;

    struct Server;

private:
    std::unique_ptr<Server> server_;
};

// A PCM device of ALSA ("default", or `device`), for a machine without a
// sound server; the delay is the device's own (snd_pcm_delay). Throws
// SoundUnavailable.
class AlsaSink final : public SoundDevice {
public:
    explicit AlsaSink(const std::string& device = "default");
    ~AlsaSink() override;
    AlsaSink(const AlsaSink&) = delete;
    AlsaSink& operator=(const AlsaSink&) = delete;

    bool ready() override;
    bool reopen() override;
    std::int64_t bufferPairs() const override { return bufferPairs_; }
    void write(std::span<const std::int16_t> samples) override;
    std::optional<std::int64_t> delayPairs() override;
    void stop() override;

    struct Pcm;

private:
    void open();
    void lose();
    void pass();
    std::string device_;
    std::unique_ptr<Pcm> pcm_;
    std::vector<std::int16_t> pending_;  // handed over, not yet taken by the device
    std::int64_t bufferPairs_ = 0;
};

struct SoundUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The buffer a sound device is kept holding, in milliseconds: refilled when
// about half of it has been heard, so the feeder wakes a few times a second.
inline constexpr int soundBufferMillis = 450;

}  // namespace zemo
