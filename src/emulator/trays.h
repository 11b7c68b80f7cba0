#pragma once

// The drives of the PC's own behind the emulated ones (a CD drive): a few
// times a second the machine looks whether their discs changed, and the
// emulated drive takes the change as it takes the script's eject and insert.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "emulator/card.h"
#include "emulator/media.h"
#include "platform/platform.h"

namespace zemo {

class MediaTrays {
public:
    // How often the trays are looked at.
    static constexpr std::int64_t lookEvery = 250'000;
    // Another disc where one was in (a hand's swap, on a CD drive or by the
    // script's insert) goes in once the player has seen the drive empty.
    static constexpr std::int64_t swapGap = 5'000'000;

    // `say` writes what the trays did to the trace ("drive 0 disc out").
    MediaTrays(BusDrives& drives, MachineClock& clock, std::function<void(const std::string&)> say)
        : drives_(drives), clock_(clock), say_(std::move(say))
    {
    }

    // Drive n (fitted or not) is given `disc`: what it then holds (a tray
    // stands for whatever disc it holds).
    std::shared_ptr<const Media> fit(int n, bool fitted, std::shared_ptr<const Media> disc);
    // The mechanism of drive n moved: its tray, if it has one, follows.
    void follow(int n, const MechanismMove& move);
    // A hand takes the disc out of drive n now and puts `disc` in after the
    // gap (unless another change comes first), as after an eject and an insert.
    void swap(int n, std::shared_ptr<const Media> disc, std::int64_t now);
    // Looks at the trays, and puts in a swapped disc, when their time has
    // come: true when it did. Inline,
    // so that a port access pays one test.
    bool watch(std::int64_t now)
    {
        if (now < due_) [[likely]]
            return false;
        look(now);
        return true;
    }
    bool watching() const { return due_ != never; }
    // When they are next looked at.
    std::int64_t watchDue() const { return due_; }
    // The sound is played in real time from now on: a sector not read in
    // time sounds as silence.
    void soundLive(bool live);
    // What the trays have to tell the user at the end, each once.
    std::vector<std::string> notices() const;

private:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    void look(std::int64_t now);
    // The next look: `look` while a tray is watched, and when the first swapped
    // disc is due.
    std::int64_t nextDue(std::int64_t look) const;

    BusDrives& drives_;
    MachineClock& clock_;
    std::function<void(const std::string&)> say_;
    bool live_ = false;
    std::int64_t due_ = never;
    std::array<std::shared_ptr<MediaTray>, driveSlots> trays_{};
    std::array<std::uint64_t, driveSlots> changes_{};
    std::array<std::shared_ptr<const Media>, driveSlots> arrivals_{};
    std::array<std::int64_t, driveSlots> arrivalDue_{};
};

}  // namespace zemo
