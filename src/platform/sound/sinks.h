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

#include "platform/sound.h"

namespace zemo {

// 16-bit stereo 44.1 kHz PCM. The header is brought up to date after every
// write, so the file is complete at every moment: a run ended by a signal
// leaves a file of what was played. Past the 4 GB a RIFF file can count (six
// and three-quarter hours) it goes on as RF64. Throws OutputFailed when a
// write fails (a full disc, the file size limit); after a failure it writes
// nothing more.
class WavSink final : public AudioSink {
    struct Made {};

public:
    // The file made, with its header; null and one sentence in error when it cannot be.
    static std::unique_ptr<WavSink> open(const std::string& path, std::string& error);
    WavSink(Made, std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;
    void play(std::span<const std::int16_t> samples) override;
    // Silence of `pairs` sample pairs, counted without being written: the file
    // has a hole there, which reads as zeros and takes no room on the disc (a
    // recording hours long is made in no time).
    void skipSilence(std::int64_t pairs);
    std::int64_t pairsWritten() const { return bytes_ / 4; }

private:
    void writeHeader();
    [[noreturn]] void failed(int error);
    std::string path_;
    int fd_ = -1;
    bool broken_ = false;
    std::int64_t bytes_ = 0;  // of sample data in the file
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
// sound server; the delay is the device's own (snd_pcm_delay). Its calls are
// made on a thread of its own and waited for a second at most: a device that
// does not answer in time, or sounds nothing of what it holds for a second
// (a plugin whose sound server stopped), is given up, and the program never
// waits on it again. Throws SoundUnavailable.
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
    enum class Call { open, write, delay, stop };
    // True once the call is answered in time and the device is still there.
    bool ask(Call call, std::span<const std::int16_t> samples = {});
    void giveUp();
    void end();
    std::shared_ptr<Pcm> pcm_;  // held by the device's thread too
    bool lost_ = true;
    std::int64_t bufferPairs_ = 0;
};

}  // namespace zemo
