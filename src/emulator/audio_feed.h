#pragma once

// What the drives play, handed to the sinks. A file takes each sector once it
// has sounded by the machine clock (silence between plays). A sound device is
// kept a buffer ahead of the drive, and what it has sounded is the clock of
// the play: the drive heard takes its position from it.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "emulator/audio.h"
#include "emulator/bus_drive.h"
#include "platform/sound.h"
#include "platform/platform.h"

namespace zemo {

inline constexpr std::int64_t sectorMicros = 1'000'000 / framesPerSecond;  // 13,333 us

// Of the drives playing, the one heard: the one whose play started last; -1 for none.
int driveHeard(std::span<const BusDrive::AudioProgram> programs);
int driveHeard(std::span<BusDrive> drives);

// The sink of a file, fed from the port accesses as the clock passes.
class FileFeed {
public:
    // `media` is held while sectors are read, when another thread reads them too.
    explicit FileFeed(std::unique_ptr<AudioSink> sink, std::mutex* media = nullptr);

    // What has sounded by `now` goes into the sink; returns the time at which
    // something next falls due.
    std::int64_t pump(std::span<BusDrive> drives, std::int64_t now);

    // The end of a run: what has sounded by `now`, then the silence up to it.
    void finish(std::span<BusDrive> drives, std::int64_t now);

    AudioSink& sink() { return *sink_; }

private:
    std::int64_t pairAt(std::int64_t micros) const { return (micros - origin_) * cdSampleRate / 1'000'000; }
    // The play's sectors from the next one up to (not including) `upTo`.
    void sectors(const BusDrive::AudioProgram& p, std::int32_t upTo);
    void emit(std::span<const std::int16_t> samples);
    void silence(std::int64_t pairs);

    std::unique_ptr<AudioSink> sink_;
    std::mutex* media_;
    int drive_ = -1;             // the drive being heard
    std::uint32_t play_ = 0;     // its play
    std::int32_t next_ = 0;      // its next frame to hand over
    bool playStarts_ = false;    // the silence before the play is still to come
    bool started_ = false;       // the file's time line starts at the first sound
    std::int64_t origin_ = 0;
    std::int64_t written_ = 0;   // sample pairs on the time line
};

// The sound device, fed from a thread of its own. A turn of that thread:
// look() under the drives' lock, work() outside it (the device's calls may
// wait on the sound server), tell() under the lock again.
class DeviceFeed {
public:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    // A device that went away is tried again this often.
    static constexpr std::int64_t reopenEvery = 500'000;

    DeviceFeed(std::unique_ptr<SoundDevice> device, MachineClock& clock, std::mutex* media = nullptr);

    struct Look {
        int drive = -1;  // the drive heard, or -1
        BusDrive::AudioProgram program;
        std::uint32_t generation = 0;
    };
    // What the drives' programs, as they were read, have the device play.
    static Look look(std::span<const BusDrive::AudioProgram> programs);
    static Look look(std::span<BusDrive> drives);

    // Stops, refills or measures the device as the drive's program asks;
    // returns the time of the next turn (never: when something changes).
    std::int64_t work(const Look& look);

    // The drive heard takes the position of the play from what the device has
    // sounded, if its play is still the one fed. Only hear() is called, which
    // any thread may call.
    void tell(std::span<BusDrive> drives);

    SoundDevice& device() { return *device_; }

private:
    static std::int64_t pairsIn(std::int64_t micros) { return micros * cdSampleRate / 1'000'000; }
    static std::int64_t microsOf(std::int64_t pairs) { return pairs * 1'000'000 / cdSampleRate; }
    void restart();
    void silence(std::int64_t pairs);
    void frames(const BusDrive::AudioProgram& p, std::int32_t count);
    void hand(std::span<const std::int16_t> samples);
    std::int64_t heardNow(bool& measured);

    std::unique_ptr<SoundDevice> device_;
    MachineClock& clock_;
    std::mutex* media_;
    std::int64_t retryAt_ = 0;

    // The play fed, and the device's time line since its last stop: sample
    // pairs handed over, from the first of which it started sounding.
    int drive_ = -1;
    std::uint32_t play_ = 0;
    std::uint32_t generation_ = 0;
    bool running_ = false;       // given something since the last stop
    std::int64_t handed_ = 0;
    std::int64_t startedAt_ = 0;     // when the first pair was handed over
    std::int64_t measuredHeard_ = 0;  // the last reading of the pair being heard...
    std::int64_t measuredAt_ = 0;     // ...and when it was taken
    bool measuredOnce_ = false;
    bool placed_ = false;        // the play's frames have begun on the time line
    std::int32_t next_ = 0;      // the next frame to hand over
    std::int64_t origin_ = 0;    // where the play's first frame stands on the time line

    struct Heard {
        bool valid = false;
        int drive = -1;
        std::uint32_t play = 0;
        std::int64_t pairs = 0;  // of the play heard by `at`
        std::int64_t at = 0;
    } heard_;
    std::vector<std::int16_t> out_;
};

}  // namespace zemo
