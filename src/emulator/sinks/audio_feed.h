#pragma once

// Hands a sink the sectors the drives play, per sector and in time: on the
// machine clock as it passes (a file: each sector once it has sounded, silence
// between plays), or a little ahead of it for a real-time sink, whose delay
// then tells the drive which frame is being heard.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulator/audio.h"
#include "emulator/bus_drive.h"
#include "emulator/sinks/sinks.h"

namespace zemo {

class AudioFeed {
public:
    static constexpr std::int64_t sectorMicros = 1'000'000 / framesPerSecond;  // 13,333 us

    explicit AudioFeed(std::unique_ptr<AudioSink> sink);

    // What is due by `now` goes into the sink; returns the time at which
    // something next falls due. The drive heard is the one that started
    // playing last.
    std::int64_t pump(std::span<BusDrive> drives, std::int64_t now);

    // The two halves of pump, for a real-time sink fed from its own thread:
    // collect() under the drives' lock, then hand over samples() outside it,
    // then heard() under the lock again.
    std::int64_t collect(std::span<BusDrive> drives, std::int64_t now);
    bool flushWanted() const { return flush_; }
    std::span<const std::int16_t> samples() const { return out_; }
    void heard(std::span<BusDrive> drives, std::int64_t delayPairs);

    // The end of a run: what has sounded by `now`, then the silence up to it.
    void finish(std::span<BusDrive> drives, std::int64_t now);

    AudioSink& sink() { return *sink_; }

private:
    std::int64_t pairAt(std::int64_t micros) const { return (micros - origin_) * 44100 / 1'000'000; }
    void emit(std::span<const std::int16_t> samples);
    void silence(std::int64_t pairs);

    std::unique_ptr<AudioSink> sink_;
    bool realTime_;
    int drive_ = -1;                // the drive being heard
    std::uint32_t generation_ = 0;  // of its program
    std::int32_t next_ = 0;         // its next frame to hand over
    std::int64_t playSince_ = 0;    // the play being fed
    std::int32_t from_ = 0;
    bool started_ = false;          // a file's time line starts at the first sound
    std::int64_t origin_ = 0;
    std::int64_t written_ = 0;      // sample pairs on the time line
    bool flush_ = false;
    std::vector<std::int16_t> out_;
};

}  // namespace zemo
