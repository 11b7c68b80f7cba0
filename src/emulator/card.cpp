/*
 * Works out the eight drive selections once, tells a caller whether a port access depends on the
 * exact moment, and takes the card out of its slot and back. The timing queries change no state:
 * they compare a drive's pending answer with a moment already past. While the card is out, the
 * absent-port methods share one strobe flag in place of the chip's latches.
 */
#include "emulator/card.h"

namespace zemo {

BusCard::BusCard(BusDrives& drives, int base, int driveNumbers)
    : drives_(drives),
      base_(base),
      statusAddress_(base + Card8255::statusPort),
      controlAddress_(base + Card8255::controlPort),
      eightDrives_(driveNumbers == 8)
{
    for (int n = 0; n < driveSlots; ++n)
        fitted_[static_cast<std::size_t>(n)] = n < driveNumbers;
    // The index is control bits 5-3, and bit 5 is inverted: index 0 gives drive 4, index 4
    // (control 0x20) gives drive 0. With four drives, indices 0-3 therefore hold a null drive.
    for (std::size_t bits = 0; bits < selections_.size(); ++bits) {
        const auto control = static_cast<std::uint8_t>(bits << 3);
        Selection& s = selections_[bits];
        s.number = Card8255::selectedDrive(control);
        s.drive = drive(s.number);
        // On a four-drive card the status lines of drive bits 1-0 read 0.
        s.echo = eightDrives_ ? static_cast<std::uint8_t>(control & Card8255::driveLowBits) : 0;
    }
    reselect();
}

BusDrive* BusCard::drive(int n)
{
    if (n < 0 || n >= driveSlots || !fitted_[static_cast<std::size_t>(n)])
        return nullptr;
    return &drives_[static_cast<std::size_t>(n)];
}

const BusDrive* BusCard::drive(int n) const
{
    if (n < 0 || n >= driveSlots || !fitted_[static_cast<std::size_t>(n)])
        return nullptr;
    return &drives_[static_cast<std::size_t>(n)];
}

// ------------------------------------------------------------------ ports

bool BusCard::readIsTimed(std::uint16_t port, std::int64_t known) const
{
    const int reg = Card8255::decode(port, base_);
    if ((reg != Card8255::dataPort || !chip_.portAInput) && reg != Card8255::statusPort)
        return false;
    const BusDrive* d = selected_;
    if (!settledFor(d, known))
        return true;
    // A strobe no drive answers sleeps from now.
    return reg == Card8255::statusPort && isStrobe(request()) && !(d && d->acknowledging(known));
}

bool BusCard::writeIsTimed(std::uint16_t port, std::uint8_t value, std::int64_t known) const
{
    const int reg = Card8255::decode(port, base_);
    if (reg != Card8255::controlPort && reg != Card8255::modePort)
        return false;
    // The write is tried on a copy, so asking leaves the real latches alone.
    Card8255 next = chip_;
    if (reg == Card8255::controlPort)
        next.portC = value;
    else
        next.writeMode(value);
    // A strobe starts something the drive times from now.
    if (isStrobe(static_cast<LinkRequest>(next.portC & Card8255::requestMask)))
        return true;
    // Both drives count, since a write can release one and select another; a mode word with bit 7
    // set clears port C and so selects drive 4.
    return !settledFor(selected_, known) || !settledFor(drive(Card8255::selectedDrive(next.portC)), known);
}

// ------------------------------------------------------------------ slot

void BusCard::allIdle(std::int64_t now, std::array<LinkEvents, driveSlots>& events)
{
    for (int n = 0; n < driveSlots; ++n)
        if (BusDrive* d = drive(n))
            events[static_cast<std::size_t>(n)] = d->setRequest(LinkRequest::idle, now, 0xFF);
}

void BusCard::remove(std::int64_t now, std::array<LinkEvents, driveSlots>& events)
{
    if (!present_)
        return;
    allIdle(now, events);
    present_ = false;
    hostStrobe_ = false;
}

void BusCard::insert(std::int64_t now, std::array<LinkEvents, driveSlots>& events)
{
    if (present_)
        return;
    present_ = true;
    chip_.powerUp();
    // powerUp() clears port C but not the cached selection, which would otherwise still point at
    // the old drive.
    reselect();
    allIdle(now, events);
}

void BusCard::writeAbsent(std::uint16_t port, std::uint8_t value)
{
    if (Card8255::decode(port, base_) == Card8255::controlPort)
        hostStrobe_ = (value & 1) != 0;
}

BusCard::Read BusCard::readAbsent(std::uint16_t port, std::int64_t now) const
{
    Read r;
    // The value stays 0xFF; only the wait changes, so a poll at 1000 returns waitUntil 1100.
    if (hostStrobe_ && Card8255::decode(port, base_) == Card8255::statusPort)
        r.waitUntil = now + unansweredPoll;
    return r;
}

}  // namespace zemo
