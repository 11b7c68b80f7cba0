#pragma once

// The emulated machine behind the player's PortIo: the PC-bus card with its
// drives, their media, the sound they play and the trace of what crosses the
// card. Its public face, for src/app and the tests; the parts live beside it:
// the card (card.h), a drive (bus_drive.h) and its play clock
// (play_clock.h), the trace (trace.h), the sound feed (sound_feed.h) and the
// trays of the PC's own drives (trays.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/media.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace zemo {

class Trace;

struct MachineOptions {
    bool cardPresent = true;
    int cardBase = 0x300;
    int cardDrives = 8;                 // 4 or 8 drive numbers on the card
    std::vector<int> poweredDrives{0};  // drive numbers 0..7
    int driveType = 7;                  // 0..15
    int driveRevision = 0;              // 0..15
    // The disc of each powered drive, in the order of poweredDrives: "" the
    // built-in disc, an image file or "M:SS[.FF],..."; every drive past the
    // list holds the built-in disc.
    std::vector<std::string> discs;
    bool noDisc = false;
};

// What the drives are heard through, as src/app opens them: a file that takes
// each sector once it has sounded by the machine clock (silence between
// plays), and a sound device played in real time, which is then the clock of
// the play. Either may be null.
struct MachineSound {
    std::unique_ptr<AudioSink> file;
    std::unique_ptr<SoundDevice> device;
};

class Machine : public PortIo {
public:
    // trace may be null; cdroms, the machine's own CD drives, which a disc may
    // name, may be null too (none). Throws MachineError.
    Machine(const MachineOptions& options, MachineClock& clock, Trace* trace, const CdromDrives* cdroms = nullptr);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    std::uint8_t inByte(std::uint16_t port) override;
    void outByte(std::uint16_t port, std::uint8_t value) override;

    // --- events from the script (each also written to the trace)
    // A disc goes into drive n, replacing any there ("" = the built-in disc);
    // refused while the drive is locked with a disc in it. A disc that cannot
    // be read goes in as a disc error.
    void insertDisc(int drive, const std::string& disc);
    // Refused while the drive is locked; with the tray out it closes it.
    void ejectButton(int drive);
    void power(int drive, bool on);
    // kind: silent, silent-at, short, noise, bad-disc, not-ready, laser-low,
    // laser-stopped, none; argument: HEX for silent-at, SECONDS or K for the others.
    void fault(int drive, const std::string& kind, const std::string& argument);
    void removeCard();
    void insertCard();

    // From now on the drives are heard through `sound`; given once, before
    // the first port access.
    void hearThrough(MachineSound sound);

    // The platform's speaker reports each beep here, for the trace.
    void beep();

    // What the machine has to tell the user beside the page (sectors of a CD
    // it could not read, say): one sentence each, without the program's
    // name. The entry prints them on standard error once the terminal is given back.
    std::vector<std::string> notices() const;

    // The disc in drive n, for what the desktop shows of it (its names, its
    // tracks' lengths): none when the drive has none or does not exist.
    // Asked on the player's thread; media never change, so the disc may then
    // be read on any thread.
    std::shared_ptr<const Media> discIn(int drive) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemo
