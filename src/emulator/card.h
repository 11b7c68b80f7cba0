#pragma once

// The interface card between the PC's ports and the drives on its bus: the
// 8255's registers at base..base+3 (and their mirror at base+8..base+11), the
// drive its control latch selects, the status byte that drive's handshake
// lines make, and the request lines each drive sees. The card never waits:
// a read says when it is worth reading again.

#include <array>
#include <cstdint>

#include "emulator/bus_drive.h"
#include "emulator/card8255.h"

namespace zemo {

inline constexpr int driveSlots = 8;
using BusDrives = std::array<BusDrive, driveSlots>;

class BusCard {
public:
    // A status poll with a strobe out that no drive will answer: read again after this long.
    static constexpr std::int64_t unansweredPoll = 100;
    static constexpr std::int64_t noWait = -1;

    // The card at `base` with 4 or 8 drive numbers; drives past them are not fitted.
    BusCard(BusDrives& drives, int base, int driveNumbers);

    // --- the ports (inline: every port access of the player comes here)
    // A read: the value, and the moment worth reading again (noWait: at once).
    struct Read {
        std::int64_t waitUntil = noWait;
        std::uint8_t value = 0xFF;
        // The drive whose answer that wait is for, when it is one a key may hurry.
        std::int8_t hurries = -1;
    };
    Read read(std::uint16_t port, std::int64_t now)
    {
        Read r;
        switch (reg(port)) {
        case Card8255::statusPort: {
            BusDrive* d = selected_;
            r.value = statusEcho_;
            if (d && d->acknowledging(now))
                r.value |= Card8255::acknowledge;
            if (d && d->answerPending(now) && d->responsive()) {
                // The old value, and no use reading again before the answer is due.
                r.waitUntil = d->answerDue();
                if (d->answerHurries())
                    r.hurries = static_cast<std::int8_t>(selectedNumber_);
                return r;
            }
            if (isStrobe(request()) && !(r.value & Card8255::acknowledge))
                r.waitUntil = now + unansweredPoll;
            return r;
        }
        case Card8255::dataPort:
            // Port A as an input reads what the selected drive drives on the data lines.
            r.value = !chip_.portAInput ? chip_.portA : selected_ ? selected_->dataLines(now) : 0xFF;
            return r;
        case Card8255::controlPort: r.value = chip_.portC; return r;
        case Card8255::modePort:  // write only
        default: return r;
        }
    }
    // A write of the control lines or the mode word, in steps, so that what
    // the drive left gives up is told before what the drive selected does.
    // First the latch takes it: whether a drive sees it at all (not a write
    // of the data latch or the status port), and the drive it moved from.
    struct Latched {
        bool reaches = false;
        bool moved = false;       // to another drive
        std::uint8_t before = 0;  // the control latch before the write
        std::int8_t left = -1;    // the drive the selection left
    };
    Latched latch(std::uint16_t port, std::uint8_t value)
    {
        Latched l;
        l.before = chip_.portC;
        switch (port == controlAddress_ ? Card8255::controlPort : reg(port)) {
        case Card8255::controlPort: chip_.portC = value; break;
        case Card8255::dataPort: chip_.writeData(value); return l;
        case Card8255::modePort: chip_.writeMode(value); break;
        case Card8255::statusPort:  // input only
        default: return l;
        }
        l.reaches = true;
        if ((l.before ^ chip_.portC) & Card8255::driveSelectBits) [[unlikely]] {
            const int was = selectedNumber_;
            reselect();
            l.moved = was != selectedNumber_;
            l.left = static_cast<std::int8_t>(l.moved ? was : -1);
        }
        return l;
    }
    // Then a drive the selection left sees its request go...
    template <bool Record>
    void release(int left, std::int64_t now, LinkEvents& events)
    {
        if (BusDrive* d = drive(left))
            d->setRequest<Record>(LinkRequest::idle, now, chip_.hostData, events);
    }
    // ...and the drive selected sees the request lines as they now stand:
    // true when it took a command byte. What crossed goes to `events` where Record.
    template <bool Record>
    bool offer(std::int64_t now, LinkEvents& events)
    {
        BusDrive* d = selected_;
        return d && d->setRequest<Record>(request(), now, chip_.hostData, events);
    }
    // After offer(): the write put out a new strobe of 0xFF that no drive acknowledges.
    bool unansweredSync(const Latched& l, std::int64_t now) const
    {
        const LinkRequest asked = request();
        const bool newStrobe = asked == LinkRequest::sendStrobe &&
                               (l.moved || static_cast<LinkRequest>(l.before & Card8255::requestMask) != asked);
        return newStrobe && chip_.hostData == 0xFF && !(selected_ && selected_->acknowledging(now));
    }

    // Whether an access at a moment already past (`known`) would find what it
    // finds now: over real time the clock is read only where it matters, as
    // every other use of the time compares it with a moment already past.
    bool readIsTimed(std::uint16_t port, std::int64_t known) const;
    bool writeIsTimed(std::uint16_t port, std::uint8_t value, std::int64_t known) const;

    // --- the slot
    bool present() const { return present_; }
    // The card leaves its slot: every drive sees its request go. Out of its
    // slot every port reads 0xFF.
    void remove(std::int64_t now, std::array<LinkEvents, driveSlots>& events);
    // Put back: it powers up, and every drive sees the lines at rest.
    void insert(std::int64_t now, std::array<LinkEvents, driveSlots>& events);
    // Out of its slot, a write reaches nothing but the host's own lines, and
    // a status poll after a strobe waits as one that no drive answers.
    void writeAbsent(std::uint16_t port, std::uint8_t value);
    Read readAbsent(std::uint16_t port, std::int64_t now) const;

    // --- the drives
    BusDrive* drive(int n);
    const BusDrive* drive(int n) const;
    int selectedNumber() const { return selectedNumber_; }
    LinkRequest request() const { return static_cast<LinkRequest>(chip_.portC & Card8255::requestMask); }

private:
    static bool isStrobe(LinkRequest r) { return r == LinkRequest::sendStrobe || r == LinkRequest::receiveStrobe; }
    // The register a port reaches, or -1; the status and control ports, the
    // commonest by far, first.
    int reg(std::uint16_t port) const
    {
        if (port == statusAddress_)
            return Card8255::statusPort;
        if (port == controlAddress_)
            return Card8255::controlPort;
        return Card8255::decode(port, base_);
    }
    // The control latch changed (a write, a mode word, the card put back).
    void reselect()
    {
        const Selection& s = selections_[static_cast<std::size_t>((chip_.portC & Card8255::driveSelectBits) >> 3)];
        selectedNumber_ = s.number;
        selected_ = s.drive;
        statusEcho_ = s.echo;
    }
    void allIdle(std::int64_t now, std::array<LinkEvents, driveSlots>& events);
    // No receive strobe out whose answer is still to come at `known`.
    static bool settledFor(const BusDrive* d, std::int64_t known)
    {
        return !d || !d->answerArmed() || d->answerDue() <= known;
    }

    BusDrives& drives_;
    int base_;
    int statusAddress_;
    int controlAddress_;
    bool eightDrives_;
    std::array<bool, driveSlots> fitted_{};
    Card8255 chip_;
    bool present_ = true;
    bool hostStrobe_ = false;  // a strobe written while the card is out

    // What the control latch selects: the drive's number, the drive (null
    // when none is fitted there) and the status bits the card echoes. The
    // eight ways the select bits can stand are worked out once, as every mode
    // word moves the selection and the next control write moves it back.
    struct Selection {
        BusDrive* drive = nullptr;
        int number = 0;
        std::uint8_t echo = 0;
    };
    std::array<Selection, driveSlots> selections_{};
    int selectedNumber_ = 0;
    BusDrive* selected_ = nullptr;
    std::uint8_t statusEcho_ = 0;
};

}  // namespace zemo
