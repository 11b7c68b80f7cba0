#include "emulator/machine.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "emulator/bus_drive.h"
#include "emulator/card.h"
#include "emulator/sound_feed.h"
#include "emulator/trace.h"
#include "emulator/trays.h"

namespace zemo {

namespace {

constexpr std::int64_t busAccess = 1;  // the cost of every port access that does not wait

}  // namespace

struct Machine::Impl {
    Impl(const MachineOptions& options, MachineClock& c, Trace* t, const CdromDrives* drives)
        : clock(c),
          cdroms(drives),
          card(this->drives, options.cardBase, options.cardDrives),
          trays(this->drives, c, [this](const std::string& text) { traceLine(text); }),
          sound(this->drives, c)
    {
        // The drives of the PC's own behind the emulated ones follow their mechanisms.
        for (int n = 0; n < driveSlots; ++n)
            this->drives[static_cast<std::size_t>(n)].reportMoves(
                [this, n](const MechanismMove& m) { trays.follow(n, m); });
        if (t)
            link.emplace(*t, [this](int n) {
                const BusDrive* d = card.drive(n);
                return d && d->exchanging();
            });
    }

    MachineClock& clock;
    const CdromDrives* cdroms;
    BusDrives drives;
    BusCard card;
    std::optional<LinkTrace> link;
    MediaTrays trays;
    SoundFeed sound;
    // The count of keys arrived as each drive took its last position read: a
    // key after it hurries the answer to that read or to the next.
    std::array<std::uint64_t, driveSlots> keysAtPositionRead{};

    // The moment an access runs at. Real time is read only where it can
    // change what a drive does or records; elsewhere the last reading serves,
    // as every use of the time there compares it with a moment already past.
    // Virtual time costs nothing to read; a trace, a file fed as the clock
    // passes, a card out of its slot and a tray watched want it every time.
    std::int64_t knownNow = 0;
    bool everyTime = true;
    // Whether anything beside the drives hears of a write: the trace, or a
    // sound device's thread.
    bool told = false;
    void retime()
    {
        everyTime = clock.counting() || link || !card.present() || sound.fileFed() || trays.watching();
        told = link || sound.live();
        knownNow = clock.busNow();
        rebeside();
    }
    std::int64_t readTime(std::uint16_t port)
    {
        if (everyTime)
            return clock.busNow();
        if (card.readIsTimed(port, knownNow))
            knownNow = clock.busNow();
        return knownNow;
    }
    std::int64_t writeTime(std::uint16_t port, std::uint8_t value)
    {
        if (everyTime)
            return clock.busNow();
        if (card.writeIsTimed(port, value, knownNow))
            knownNow = clock.busNow();
        return knownNow;
    }

    // What the machine does beside the card on every access: the file takes
    // what has sounded, and the trays are looked at when their time comes.
    // The one test inline; the work out of the way of the common access.
    std::int64_t besideAt = 0;
    void rebeside() { besideAt = std::min(sound.pumpDue(), trays.watchDue()); }
    // Before an event of the script: what has sounded up to it goes into the file.
    void pumpNow()
    {
        sound.pump(clock.nowMicros());
        rebeside();
    }
    [[gnu::noinline]] void beside(std::int64_t now)
    {
        sound.pump(now);
        if (trays.watch(now))
            sound.noteAll();
        rebeside();
    }

    // An event beside the link (a beep, a script line), for the trace.
    void traceLine(const std::string& text)
    {
        if (link)
            link->event(text);
    }
    void traceLink(const LinkEvents& events, int drive, std::int64_t now)
    {
        if (link && events.count > 0) [[unlikely]]
            link->link(events, drive, now);
    }
    void traceAll(const std::array<LinkEvents, driveSlots>& events, std::int64_t now)
    {
        for (int n = 0; n < driveSlots; ++n)
            traceLink(events[static_cast<std::size_t>(n)], n, now);
    }

    // A write the drives see: the drive left gives up its request, then the
    // drive selected sees the lines. Inline, with what is rare out of the way.
    void write(std::uint16_t port, std::uint8_t value, std::int64_t now)
    {
        const BusCard::Latched l = card.latch(port, value);
        if (!l.reaches)
            return;
        if (told) [[unlikely]] {
            writeTold(l, now);
            return;
        }
        LinkEvents none;
        if (l.moved) [[unlikely]]
            card.release<false>(l.left, now, none);
        if (card.offer<false>(now, none)) [[unlikely]]
            tookCommand(now);
    }
    // The same, with the trace or the sound feed told what crossed.
    [[gnu::noinline]] void writeTold(BusCard::Latched l, std::int64_t now)
    {
        if (l.moved) {
            LinkEvents left;
            card.release<true>(l.left, now, left);
            traceLink(left, l.left, now);
        }
        LinkEvents events;
        if (card.offer<true>(now, events))
            tookCommand(now);
        const int n = card.selectedNumber();
        if (link) {
            traceLink(events, n, now);
            if (card.unansweredSync(l, now))
                link->unansweredSync(n);
        }
        sound.note(n);
    }
    // A position read taken after a key came (a key the read before it did
    // not wait for) is answered at once.
    [[gnu::noinline]] void tookCommand(std::int64_t now)
    {
        const int n = card.selectedNumber();
        BusDrive* d = card.drive(n);
        if (!d || !d->answerHurries())
            return;
        std::uint64_t& mark = keysAtPositionRead[static_cast<std::size_t>(n)];
        const std::uint64_t keys = clock.keysArrived();
        if (keys != mark) {
            d->answerNow(now);
            sound.note(n);
        }
        mark = keys;
    }

    // A read that waits costs its wait, not a bus access.
    [[gnu::noinline]] std::uint8_t waitThen(std::int64_t until, int hurries, std::uint8_t value)
    {
        if (hurries >= 0)
            waitOrAnswer(hurries, until);
        else
            clock.sleepUntil(until);
        return value;
    }
    // A moment of the clock comes due, or time is real.
    [[gnu::noinline]] std::uint8_t spendThen(std::uint8_t value)
    {
        clock.spend(busAccess);
        return value;
    }

    // The wait for a position read's answer, which a key ends: the drive then answers at once.
    void waitOrAnswer(int n, std::int64_t until)
    {
        if (!clock.sleepUntilKey(until, keysAtPositionRead[static_cast<std::size_t>(n)]))
            return;
        if (BusDrive* d = card.drive(n)) {
            d->answerNow(clock.nowMicros());
            sound.note(n);
        }
    }

    // Drive n is given `disc`: what it then holds (a tray stands for its disc).
    std::shared_ptr<const Media> fit(int n, std::shared_ptr<const Media> disc)
    {
        std::shared_ptr<const Media> held = trays.fit(n, card.drive(n) != nullptr, std::move(disc));
        retime();
        return held;
    }
};

Machine::Machine(const MachineOptions& options, MachineClock& clock, Trace* trace, const CdromDrives* cdroms)
{
    if (options.cardBase < 0 || options.cardBase > 0xFFFF - 11)
        throw MachineError("the card address must leave room for its twelve ports below 0x10000");
    if (options.cardDrives != 4 && options.cardDrives != 8)
        throw MachineError("a card has 4 or 8 drive numbers, not " + std::to_string(options.cardDrives));
    if (options.driveType < 0 || options.driveType > 15)
        throw MachineError("the drive type must be 0 to 15, not " + std::to_string(options.driveType));
    if (options.driveRevision < 0 || options.driveRevision > 15)
        throw MachineError("the drive revision must be 0 to 15, not " + std::to_string(options.driveRevision));
    for (int n : options.poweredDrives) {
        if (n < 0 || n >= options.cardDrives)
            throw MachineError("drive " + std::to_string(n) + " does not exist on a card with " +
                               std::to_string(options.cardDrives) + " drive numbers");
    }
    if (options.discs.size() > options.poweredDrives.size())
        throw MachineError("more discs (" + std::to_string(options.discs.size()) + ") than powered drives (" +
                           std::to_string(options.poweredDrives.size()) + ")");
    impl_ = std::make_unique<Impl>(options, clock, trace, cdroms);
    Impl& m = *impl_;
    if (!options.cardPresent) {
        std::array<LinkEvents, driveSlots> none{};
        m.card.remove(0, none);
    }
    // Each powered drive its own disc, in turn; the rest the built-in one.
    std::array<std::shared_ptr<const Media>, driveSlots> discs{};
    if (!options.noDisc) {
        for (std::size_t k = 0; k < options.discs.size(); ++k)
            discs[static_cast<std::size_t>(options.poweredDrives[k])] = openDisc(options.discs[k], cdroms);
        for (auto& disc : discs)
            if (!disc)
                disc = builtInDisc();
    }
    for (int n = 0; n < driveSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        m.drives[i].configure(n, options.driveType, options.driveRevision);
        const bool powered =
            std::find(options.poweredDrives.begin(), options.poweredDrives.end(), n) != options.poweredDrives.end();
        m.drives[i].startWith(m.fit(n, discs[i]), powered);
    }
    m.retime();
}

void Machine::hearThrough(MachineSound sound)
{
    Impl& m = *impl_;
    m.sound.start(std::move(sound.file), std::move(sound.device));
    m.trays.soundLive(m.sound.live());
    m.retime();
}

Machine::~Machine()
{
    Impl& m = *impl_;
    m.sound.finish(m.clock.nowMicros());
    if (m.link)
        m.link->finish();
}

// ------------------------------------------------------------------ ports

std::uint8_t Machine::inByte(std::uint16_t port)
{
    Impl& m = *impl_;
    const std::int64_t now = m.readTime(port);
    if (now >= m.besideAt) [[unlikely]]
        m.beside(now);
    const BusCard::Read r = m.card.present() ? m.card.read(port, now) : m.card.readAbsent(port, now);
    if (r.waitUntil != BusCard::noWait) [[unlikely]]
        return m.waitThen(r.waitUntil, r.hurries, r.value);
    if (!m.clock.busStep(busAccess)) [[unlikely]]
        return m.spendThen(r.value);
    return r.value;
}

void Machine::outByte(std::uint16_t port, std::uint8_t value)
{
    Impl& m = *impl_;
    if (m.card.present()) [[likely]] {
        const std::int64_t now = m.writeTime(port, value);
        if (now >= m.besideAt) [[unlikely]]
            m.beside(now);
        m.write(port, value, now);
    } else {
        m.card.writeAbsent(port, value);
    }
    if (!m.clock.busStep(busAccess)) [[unlikely]]
        m.spendThen(0);
}

// ------------------------------------------------------------------ events

void Machine::insertDisc(int drive, const std::string& disc)
{
    Impl& m = *impl_;
    m.pumpNow();
    const std::string event = "drive " + std::to_string(drive) + " insert" + (disc.empty() ? "" : " " + disc);
    BusDrive* d = m.card.drive(drive);
    if (!d || !d->takesDisc()) {
        m.traceLine(event + " refused");
        return;
    }
    m.traceLine(event);
    std::shared_ptr<const Media> media;
    try {
        media = openDisc(disc, m.cdroms);
    } catch (const MachineError&) {
        media = unreadableDisc();
    }
    const std::int64_t now = m.clock.nowMicros();
    std::shared_ptr<const Media> in = m.fit(drive, std::move(media));
    // Over a disc: the hand takes the old one out first, and the player sees
    // the drive empty before the new one comes, as after an eject.
    if (d->hasDisc()) {
        m.trays.swap(drive, std::move(in), now);
        m.retime();
    } else {
        d->insert(std::move(in), now);
    }
    m.sound.note(drive);
}

void Machine::ejectButton(int drive)
{
    Impl& m = *impl_;
    m.pumpNow();
    m.traceLine("drive " + std::to_string(drive) + " eject");
    if (BusDrive* d = m.card.drive(drive)) {
        d->ejectButton(m.clock.nowMicros());
        m.sound.note(drive);
    }
}

void Machine::power(int drive, bool on)
{
    Impl& m = *impl_;
    m.pumpNow();
    m.traceLine("drive " + std::to_string(drive) + " power " + (on ? "on" : "off"));
    BusDrive* d = m.card.drive(drive);
    if (!d)
        return;
    const std::int64_t now = m.clock.nowMicros();
    d->power(on, now);
    m.sound.note(drive);
    // A drive powered on while selected sees the lines as they stand.
    if (on && m.card.present() && drive == m.card.selectedNumber()) {
        const LinkRequest request = m.card.request();
        if (request == LinkRequest::receiveStrobe || request == LinkRequest::receiveRelease)
            m.traceLink(d->setRequest(request, now, 0xFF), drive, now);
    }
}

void Machine::fault(int drive, const std::string& kind, const std::string& argument)
{
    Impl& m = *impl_;
    m.pumpNow();
    m.traceLine("drive " + std::to_string(drive) + " fault " + kind + (argument.empty() ? "" : " " + argument));
    if (BusDrive* d = m.card.drive(drive)) {
        d->fault(kind, argument, m.clock.nowMicros());
        m.sound.note(drive);
    }
}

void Machine::removeCard()
{
    Impl& m = *impl_;
    m.traceLine("card remove");
    const std::int64_t now = m.clock.nowMicros();
    std::array<LinkEvents, driveSlots> events{};
    m.card.remove(now, events);
    m.retime();
    m.traceAll(events, now);
}

void Machine::insertCard()
{
    Impl& m = *impl_;
    m.traceLine("card insert");
    const std::int64_t now = m.clock.nowMicros();
    std::array<LinkEvents, driveSlots> events{};
    m.card.insert(now, events);
    m.retime();
    m.traceAll(events, now);
}

void Machine::beep() { impl_->traceLine("beep"); }

std::vector<std::string> Machine::notices() const
{
    std::vector<std::string> all = impl_->trays.notices();
    for (const BusDrive& d : impl_->drives)
        for (const std::string& s : d.notices())
            if (std::find(all.begin(), all.end(), s) == all.end())
                all.push_back(s);
    return all;
}

std::shared_ptr<const Media> Machine::discIn(int drive) const
{
    const BusDrive* d = impl_->card.drive(drive);
    return d ? d->disc() : nullptr;
}

}  // namespace zemo
