#pragma once

// The sound of the drives, fed to what src/app handed the machine: a file
// that takes each sector from the port accesses as the machine clock passes
// it, and a sound device fed from a thread of its own. That thread never
// touches a drive: each drive's program (what it plays, and its play clock)
// is published here when it changes, under this feed's lock, which no port
// access takes otherwise; what the device heard goes back to the drive
// without a lock (BusDrive::hear), and the drive takes it in at its next
// command.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "emulator/audio_feed.h"
#include "emulator/card.h"
#include "platform/sound.h"

namespace zemo {

class SoundFeed {
public:
    SoundFeed(BusDrives& drives, MachineClock& clock) : drives_(drives), clock_(clock) {}
    // Stops the device's thread; the file has what was played.
    ~SoundFeed();
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    // The file and the device (either may be null); the device's thread starts.
    void start(std::unique_ptr<AudioSink> file, std::unique_ptr<SoundDevice> device);
    // A sound device plays in real time.
    bool live() const { return device_ != nullptr; }
    bool fileFed() const { return file_ != nullptr; }

    // What has sounded by `now` goes into the file. Inline: a port access pays one test.
    void pump(std::int64_t now)
    {
        if (now >= fileDue_) [[unlikely]]
            pumpFile(now);
    }
    // When the file next wants pumping.
    std::int64_t pumpDue() const { return fileDue_; }
    // Drive n may play otherwise now: the device's thread is told. Inline:
    // it costs a port access two tests when nothing changed.
    void note(int n)
    {
        if (device_ && !(told_[static_cast<std::size_t>(n)] == markOf(drives_[static_cast<std::size_t>(n)]))) [[unlikely]]
            publish(n);
    }
    void noteAll()
    {
        for (int n = 0; n < driveSlots; ++n)
            note(n);
    }
    // The end of a run: the device's thread stops, and the file has the
    // silence up to `now`.
    void finish(std::int64_t now);

private:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    // What the device's thread knows of a drive's program, as published.
    struct Mark {
        std::uint32_t generation = 0;
        std::uint32_t corrections = 0;
        bool playing = false;
        bool operator==(const Mark&) const = default;
    };
    static Mark markOf(const BusDrive& d) { return {d.audioGeneration(), d.clockCorrections(), d.playing()}; }
    void pumpFile(std::int64_t now);
    void publish(int n);
    void stop();
    void feedLoop();

    BusDrives& drives_;
    MachineClock& clock_;
    // The sectors of the media, read by both feeds.
    std::mutex mediaLock_;
    std::unique_ptr<FileFeed> file_;
    std::int64_t fileDue_ = never;
    std::unique_ptr<DeviceFeed> device_;
    std::array<Mark, driveSlots> told_{};

    // Shared with the device's thread, under lock_.
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool changed_ = false;  // a drive's program changed, or the device went away
    std::array<BusDrive::AudioProgram, driveSlots> programs_{};
    std::thread feeder_;
};

}  // namespace zemo
