#pragma once

// A CD drive the tests stand in for a real one: its disc is an image that
// libcdio reads as it reads a drive's disc, and the test opens its tray, takes
// the disc out, puts another in, and sees what was asked of the drive. And
// sector files whose every sample pair names its sector.

#include <cdio/cdio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "emulator/cdrom/cdrom.h"
#include "emulator/images_test.h"

namespace zemo::test {

// Sectors whose every sample pair carries its sector number (left, counted
// from `first`) and its place in the sector (right): a sector out of place,
// a shifted sample or a swapped channel shows at once.
inline std::vector<std::int16_t> numbered(int sectors, int first = 1)
{
    std::vector<std::int16_t> s;
    s.reserve(static_cast<std::size_t>(sectors) * samplesPerSector);
    for (int k = 0; k < sectors; ++k)
        for (int pair = 0; pair < static_cast<int>(samplesPerSector / 2); ++pair) {
            s.push_back(static_cast<std::int16_t>(first + k));
            s.push_back(static_cast<std::int16_t>(-1 - pair));
        }
    return s;
}

class FakeCdrom final : public CdromDevice {
public:
    struct State {
        std::mutex lock;
        Tray tray = Tray::disc;
        std::string image;          // the disc in it (an absolute path), or ""
        bool changed = false;       // for mediaChanged
        bool noTable = false;       // the disc gives no table of contents
        std::function<void()> opened;  // runs once a handle on the disc is open
        int handles = 0;            // handles open now
        int ejects = 0;
        int closes = 0;
        bool locked = false;
        int lockCalls = 0;
        int movedWithHandle = 0;    // tray or door moves while a handle was open
        bool ejectFails = false;
        std::set<lsn_t> scratched;  // sectors no read gets past
    };

    explicit FakeCdrom(std::string image, std::string name = "fake drive")
        : state_(std::make_shared<State>()), name_(std::move(name))
    {
        state_->image = std::move(image);
        state_->tray = state_->image.empty() ? Tray::empty : Tray::disc;
    }
    std::shared_ptr<State> state() const { return state_; }

    // What a hand does.
    static void takeOut(State& s)
    {
        std::lock_guard<std::mutex> held(s.lock);
        s.tray = Tray::open;
        s.image.clear();
    }
    static void putIn(State& s, const std::string& image)
    {
        std::lock_guard<std::mutex> held(s.lock);
        s.image = image;
        s.tray = Tray::disc;
        s.changed = true;
    }

    const std::string& name() const override { return name_; }
    Tray tray() override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        return state_->tray;
    }
    CdIo_t* openDisc() override
    {
        std::function<void()> opened;
        CdIo_t* disc = nullptr;
        {
            std::lock_guard<std::mutex> held(state_->lock);
            if (state_->tray != Tray::disc || state_->image.empty() || state_->noTable)
                return nullptr;
            disc = cdio_open(state_->image.c_str(), DRIVER_UNKNOWN);
            if (disc)
                ++state_->handles;
            opened = std::exchange(state_->opened, nullptr);
        }
        if (opened)
            opened();
        return disc;
    }
    void closeDisc(CdIo_t* disc) override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        --state_->handles;
        cdio_destroy(disc);
    }
    bool mediaChanged(CdIo_t*) override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        return std::exchange(state_->changed, false);
    }
    bool eject() override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        noteMove();
        ++state_->ejects;
        if (state_->ejectFails || state_->locked)
            return false;
        state_->tray = Tray::open;  // the disc lies in the tray
        return true;
    }
    bool closeTray() override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        noteMove();
        ++state_->closes;
        state_->tray = state_->image.empty() ? Tray::empty : Tray::disc;
        state_->changed = true;
        return true;
    }
    long readAudio(AudioRead read, cdrom_drive_t* d, void* buffer, lsn_t begin, long sectors) override
    {
        {
            std::lock_guard<std::mutex> held(state_->lock);
            const auto scratch = state_->scratched.lower_bound(begin);
            if (scratch != state_->scratched.end() && *scratch < begin + sectors)
                return -1;  // the whole read fails, as a drive's does
        }
        return read(d, buffer, begin, sectors);
    }
    bool lockDoor(bool locked) override
    {
        std::lock_guard<std::mutex> held(state_->lock);
        noteMove();
        ++state_->lockCalls;
        state_->locked = locked;
        return true;
    }

private:
    void noteMove()
    {
        if (state_->handles > 0)
            ++state_->movedWithHandle;
    }
    std::shared_ptr<State> state_;
    std::string name_;
};

}  // namespace zemo::test
