#pragma once

// The PC's own CD drives, as the emulated drive's media reach them: the few
// calls only a real drive answers (its tray, its door, a handle on its disc)
// behind CdromDevice, and the drives the machine has behind CdromDrives.
// src/app hands the emulator the host's (platform/cdrom/linux_cdrom.h); the
// tests stand fakes behind the same calls.

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemo {

// One drive. Called only from the thread of the medium that reads it (and its
// owner's, once that has stopped).
class CdromDevice {
public:
    enum class Tray : std::uint8_t {
        empty,     // shut, with no disc
        open,      // out
        notReady,  // a disc, spinning up
        disc,      // a disc, ready
    };
    virtual ~CdromDevice() = default;
    // What messages call it ("/dev/sr0").
    virtual const std::string& name() const = 0;
    // The files its discs are read from (the device; an image's files).
    virtual std::vector<std::string> files() const { return {name()}; }
    virtual Tray tray() = 0;
    // A libcdio handle on the disc now in it, or null; given back to closeDisc.
    virtual CdIo_t* openDisc() = 0;
    virtual void closeDisc(CdIo_t* disc) = 0;
    // Whether the disc changed since the last ask; `disc` is the open handle.
    virtual bool mediaChanged(CdIo_t* disc) = 0;
    // The tray and the door, called with no disc handle open (the kernel lets
    // only a drive's one opener unlock or eject it). False: it did not move.
    virtual bool eject() = 0;
    virtual bool closeTray() = 0;
    virtual bool lockDoor(bool locked) = 0;
    // The drive's read of raw audio sectors that paranoia asks for, done by
    // libcdio's own `read`: the sectors read, or below 0 (a fake fails the
    // reads over its scratches, as a real drive does).
    using AudioRead = long (*)(cdrom_drive_t*, void*, lsn_t, long);
    virtual long readAudio(AudioRead read, cdrom_drive_t* d, void* buffer, lsn_t begin, long sectors)
    {
        return read(d, buffer, begin, sectors);
    }
};

// What is said of a machine that has no CD drive at all.
inline constexpr const char* noCdromDrive =
    "there is no CD drive on this machine (\"cdrom\" plays the disc in the PC's own CD or DVD drive)";

// The CD drives of the machine the program runs on.
class CdromDrives {
public:
    virtual ~CdromDrives() = default;
    // Whether the name leads to a drive's device (a block device).
    virtual bool isDrive(const std::string& name) const = 0;
    // The first drive there is; "" and one sentence in error when there is none.
    virtual std::string firstDrive(std::string& error) const = 0;
    // The drive at `path`; null and one sentence in error (no such device, one
    // this user may not open and who may, one another program holds).
    virtual std::unique_ptr<CdromDevice> open(const std::string& path, std::string& error) const = 0;
};

}  // namespace zemo
