#pragma once

// A CD drive of the PC's own as the emulated drive's medium: the disc's table
// of contents, CD-TEXT and catalogue number read through libcdio, its audio
// read ahead with libcdio-paranoia on a thread of the drive's own, and the
// tray, the door lock and a disc changed by hand passed on through the
// medium's tray (MediaTray), so that the emulated drive plays it as it plays
// an image.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/media.h"
#include "platform/cdrom.h"

namespace zemo {

// "cdrom" (the first CD drive), "cdrom:IMAGE" (an image read the way a drive
// is, for trying that path without one), a drive of `drives` (may be null:
// none), or a drive already open under the name.
bool isCdromName(const std::string& name, const CdromDrives* drives);
// The disc in the drive `name` (a medium whose tray is the drive; with no disc
// in it, the medium of an empty tray). A drive already open under that name
// is shared. Throws MachineError: no drive, a device that cannot be opened
// (and the group that may open it), one busy with another program.
std::shared_ptr<const Media> openCdrom(const std::string& name, const CdromDrives* drives);

// The layout, names and audio of the disc behind a libcdio handle, as the
// drive reads a disc put in (exposed for the tests, which compare it with the
// images' own reading).
struct CdromDisc {
    DiscLayout layout;  // readable false: no table of contents, or no sound can be read
    DiscNames names;
    // The stretches [from, to) of frames that hold sound to read, ascending.
    std::vector<std::pair<std::int32_t, std::int32_t>> audio;
};
CdromDisc readCdromDisc(CdIo_t* disc);

// The drive: the disc it holds, its read-ahead and its tray.
class CdromDrive final : public MediaTray, public std::enable_shared_from_this<CdromDrive> {
public:
    // Sectors read ahead of the last one asked for, and how far it falls back
    // before reading on (so that it wakes once a second while playing).
    static constexpr std::int32_t readAhead = 4 * framesPerSecond;
    static constexpr std::int32_t refill = framesPerSecond;
    // Sectors kept behind the last one asked for (a sink that goes back to the
    // frame being heard asks again for what it dropped).
    static constexpr std::int32_t keptBehind = framesPerSecond;
    // How often it looks whether the disc changed.
    static constexpr int looksPerSecond = 4;
    // Paranoia's retries of a sector before it gives up on it.
    static constexpr int retries = 5;

    // Starts the drive's thread on `device` and reads the disc in it, waiting a
    // while for one still spinning up.
    static std::shared_ptr<CdromDrive> start(std::unique_ptr<CdromDevice> device);
    ~CdromDrive() override;
    CdromDrive(const CdromDrive&) = delete;
    CdromDrive& operator=(const CdromDrive&) = delete;

    const std::string& name() const { return name_; }

    // MediaTray
    void open() override;
    void close() override;
    void lock(bool locked) override;
    void playFrom(std::int32_t f) override;
    void soundLive(bool live) override;
    Holding holding() override;
    std::string notice() const override;

    // The samples of frame f of disc `disc` (the number of its medium); false,
    // and silence, where it has none (or, live, none yet).
    bool read(std::uint64_t disc, std::int32_t f, std::span<std::int16_t, samplesPerSector> samples);

    // For tests and the benchmark: returns once the drive's thread has looked
    // at the device since the call, carried out what it was asked, and rests.
    void settle();
    struct Counts {
        std::int64_t read = 0;    // sectors read from the disc
        std::int64_t failed = 0;  // of them, given up on after the retries (silence)
        std::int64_t late = 0;    // asked for live before they were read (silence)
        std::int64_t asked = 0;   // sectors asked for
        std::int64_t lead = 0;    // the sum over them of the sectors read ahead of each
        // The fewest read ahead of one asked for, from a second into each
        // play on (-1: none asked for yet).
        std::int32_t leastLead = -1;
    };
    Counts counts() const;

private:
    struct Disc;  // a disc's number, layout, names and where its sound is
    explicit CdromDrive(std::unique_ptr<CdromDevice> device);
    struct Slot {
        std::array<std::int16_t, samplesPerSector> samples{};
        bool failed = false;
    };
    enum class DoorMove : std::uint8_t { none, open, close };

    void run();
    void look();
    void moveDoor(DoorMove move, bool lockWanted);
    // A change of disc (null: none), for the machine to see; under lock_.
    void take(std::shared_ptr<const Disc> disc);
    void dropDisc();
    bool openHandle();
    bool startParanoia();
    void stopParanoia();
    void readOne(std::unique_lock<std::mutex>& held);
    bool wantsReading() const;
    bool doorWork() const;
    void moveTo(std::int32_t f);

    const std::string name_;
    const std::vector<std::string> files_;
    std::unique_ptr<CdromDevice> device_;

    mutable std::mutex lock_;
    std::condition_variable work_;   // wakes the drive's thread
    std::condition_variable ready_;  // wakes a reader waiting for a sector
    std::condition_variable rests_;  // wakes settle()
    bool stopping_ = false;

    // What it holds, as published to the machine.
    std::uint64_t change_ = 0;
    std::shared_ptr<const Disc> disc_;
    std::weak_ptr<const Media> medium_;
    std::uint64_t nextDisc_ = 1;
    std::shared_ptr<const Disc> outDisc_;  // the disc the emulated drive ejected
    bool backOnClose_ = false;             // its load closes the tray on it

    // What it was asked to do with the tray and the door.
    std::deque<DoorMove> doorMoves_;  // in the order asked
    bool lockWanted_ = false;
    bool locked_ = false;  // as the door stands
    CdromDevice::Tray lastTray_ = CdromDevice::Tray::empty;  // as last seen
    bool lookNow_ = false;
    std::uint64_t looks_ = 0;
    bool resting_ = false;

    // The read-ahead: frames [bufferStart_, bufferEnd_) are held in ring_.
    bool live_ = false;
    bool reading_ = false;  // something was asked of this disc
    bool placed_ = false;   // the read-ahead was put where something was asked
    bool filling_ = false;  // reading on to the end of the window (else waiting for a second's room)
    std::int32_t asked_ = 0;
    std::int32_t steadyFrom_ = 0;  // a second into the play
    std::int32_t bufferStart_ = 0;
    std::int32_t bufferEnd_ = 0;
    bool seekWanted_ = true;
    std::uint64_t epoch_ = 0;  // counts the moves, so that a sector read for an old one is dropped
    std::vector<Slot> ring_;
    Counts counts_;

    // The drive's thread only.
    CdIo_t* handle_ = nullptr;
    struct Paranoia;
    std::unique_ptr<Paranoia> paranoia_;
    bool present_ = false;  // a disc is in, as last seen
    bool paranoiaFailed_ = false;  // paranoia could not be set up on this handle
    std::thread thread_;
};

// Stands `device` under `name` for as long as the result lives, so that
// openCdrom(name) opens it (the tests' fake drives).
std::shared_ptr<CdromDrive> standCdrom(const std::string& name, std::unique_ptr<CdromDevice> device);

}  // namespace zemo
