#include "emulator/machine.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/bus_drive.h"
#include "emulator/card8255.h"
#include "emulator/media.h"
#include "emulator/sinks/audio_feed.h"
#include "emulator/sinks/sinks.h"
#include "emulator/trace.h"

namespace zemo {

namespace {

constexpr std::int64_t busAccess = 1;        // every port access
constexpr std::int64_t unansweredPoll = 100;  // a status poll that no drive will answer
constexpr int driveSlots = 8;

void appendHex(std::string& line, std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    line += ' ';
    line += digits[value >> 4];
    line += digits[value & 0xF];
}

}  // namespace

struct Machine::Impl {
    MachineClock& clock;
    Trace* trace;
    int base = 0x300;
    bool eightDrives = true;
    bool cardPresent = true;
    bool hostStrobe = false;  // a strobe written while the card is out
    Card8255 card;
    std::array<BusDrive, driveSlots> drives;
    std::array<bool, driveSlots> fitted{};

    // The line of the command being taken, written once the next sync comes.
    std::string pending;
    std::int64_t pendingAt = 0;
    bool pendingArrow = false;
    int pendingDrive = 0;
    // Events that came while that command still took bytes: written after its line.
    std::vector<std::pair<std::int64_t, std::string>> held;

    // The sound of the drives: fed once a sector from the port accesses as the
    // clock passes, or, for the sound system, from a thread of its own that
    // keeps it fed while the player waits; the drives are then shared under
    // `lock`, which costs the port accesses nothing otherwise.
    std::unique_ptr<AudioFeed> feed;
    std::int64_t audioDue = std::numeric_limits<std::int64_t>::max();
    bool threaded = false;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread feeder;

    Impl(MachineClock& c, Trace* t) : clock(c), trace(t) {}

    std::unique_lock<std::mutex> guard()
    {
        return threaded ? std::unique_lock<std::mutex>(lock) : std::unique_lock<std::mutex>(lock, std::defer_lock);
    }
    void pumpAudio(std::int64_t now)
    {
        if (now >= audioDue)
            audioDue = feed->pump(drives, now);
    }
    void feedLoop()
    {
        AudioSink& sink = feed->sink();
        std::unique_lock<std::mutex> held(lock);
        while (!stopping) {
            const std::int64_t due = feed->collect(drives, clock.nowMicros());
            const bool flush = feed->flushWanted();
            held.unlock();
            if (flush)
                sink.flush();
            if (!feed->samples().empty())
                sink.play(feed->samples());
            const std::int64_t delay = sink.delayPairs();
            held.lock();
            feed->heard(drives, delay);
            const std::int64_t wait = std::clamp<std::int64_t>(due - clock.nowMicros(), 500, 5'000);
            wake.wait_for(held, std::chrono::microseconds(wait), [this] { return stopping; });
        }
    }

    BusDrive* selected()
    {
        const int d = Card8255::selectedDrive(card.portC);
        return fitted[static_cast<std::size_t>(d)] ? &drives[static_cast<std::size_t>(d)] : nullptr;
    }
    BusDrive* drive(int n)
    {
        if (n < 0 || n >= driveSlots || !fitted[static_cast<std::size_t>(n)])
            return nullptr;
        return &drives[static_cast<std::size_t>(n)];
    }
    std::uint8_t dataLines(std::int64_t now)
    {
        if (!card.portAInput)
            return card.portA;
        BusDrive* d = selected();
        return d ? d->dataLines(now) : 0xFF;
    }

    std::uint8_t status(std::int64_t now)
    {
        std::uint8_t value = eightDrives ? static_cast<std::uint8_t>(card.portC & Card8255::driveLowBits) : 0;
        if (BusDrive* d = selected(); d && d->acknowledging(now))
            value |= Card8255::acknowledge;
        return value;
    }

    // ---------------------------------------------------------------- trace
    void flushPending()
    {
        if (!pending.empty()) {
            trace->lineAt(pendingAt, pending);
            pending.clear();
        }
        for (const auto& [at, text] : held)
            trace->lineAt(at, text);
        held.clear();
    }
    // An event beside the link (a beep, a script line). In the middle of a
    // command it waits for the command's line, so that no byte is cut off.
    void traceLine(const std::string& text)
    {
        if (!trace)
            return;
        if (const BusDrive* d = drive(pendingDrive); !pending.empty() && d && d->exchanging()) {
            held.emplace_back(clock.nowMicros(), text);
            return;
        }
        flushPending();
        trace->line(text);
    }
    // Inline, so that an untraced port access pays one test.
    void traceEvents(const LinkEvents& events, int driveNumber, std::int64_t now)
    {
        if (trace && events.count > 0)
            traceLinkEvents(events, driveNumber, now);
    }
    void traceLinkEvents(const LinkEvents& events, int driveNumber, std::int64_t now)
    {
        for (int i = 0; i < events.count; ++i) {
            const LinkEvent& e = events.items[static_cast<std::size_t>(i)];
            switch (e.kind) {
            case LinkEvent::Kind::sync:
                flushPending();
                trace->lineAt(now, "d" + std::to_string(driveNumber) + " sync");
                break;
            case LinkEvent::Kind::commandByte:
                flushPending();
                pending = "d" + std::to_string(driveNumber) + " cmd";
                appendHex(pending, e.value);
                pendingAt = now;
                pendingArrow = false;
                pendingDrive = driveNumber;
                break;
            case LinkEvent::Kind::parameter:
                if (!pending.empty())
                    appendHex(pending, e.value);
                break;
            case LinkEvent::Kind::byteTaken:
                if (!pending.empty()) {
                    if (!pendingArrow)
                        pending += " ->";
                    pendingArrow = true;
                    appendHex(pending, e.value);
                }
                break;
            case LinkEvent::Kind::ignored:
            case LinkEvent::Kind::none: break;
            }
        }
        // The command that held events back has taken its last byte.
        if (const BusDrive* d = drive(pendingDrive); !held.empty() && !(d && d->exchanging()))
            flushPending();
    }

    // ---------------------------------------------------------------- control lines
    // The control latch changed: the drive that was selected sees its request
    // go, the one now selected sees the new request.
    void controlChanged(std::uint8_t before, std::int64_t now)
    {
        const int was = Card8255::selectedDrive(before);
        const int is = Card8255::selectedDrive(card.portC);
        const auto request = static_cast<Request>(card.portC & Card8255::requestMask);
        const std::uint8_t data = card.portAInput ? 0xFF : card.portA;
        if (was != is) {
            if (BusDrive* d = drive(was))
                traceEvents(d->setRequest(Request::idle, now, data), was, now);
        }
        BusDrive* d = drive(is);
        bool answered = false;
        if (d) {
            traceEvents(d->setRequest(request, now, data), is, now);
            answered = d->acknowledging(now);
        }
        const bool newStrobe = request == Request::sendStrobe &&
                               (was != is || static_cast<Request>(before & Card8255::requestMask) != request);
        if (trace && newStrobe && data == 0xFF && !answered) {
            flushPending();
            trace->line("d" + std::to_string(is) + " sync unanswered");
        }
    }

    void allIdle(std::int64_t now)
    {
        for (int n = 0; n < driveSlots; ++n)
            if (BusDrive* d = drive(n))
                traceEvents(d->setRequest(Request::idle, now, 0xFF), n, now);
    }
};

Machine::Machine(const MachineOptions& options, MachineClock& clock, Trace* trace)
    : impl_(std::make_unique<Impl>(clock, trace))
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
    Impl& m = *impl_;
    m.base = options.cardBase;
    m.eightDrives = options.cardDrives == 8;
    m.cardPresent = options.cardPresent;
    std::shared_ptr<const Media> disc = options.noDisc ? nullptr : openDisc(options.disc);
    for (int n = 0; n < driveSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        m.fitted[i] = n < options.cardDrives;
        m.drives[i].configure(n, options.driveType, options.driveRevision);
        const bool powered =
            std::find(options.poweredDrives.begin(), options.poweredDrives.end(), n) != options.poweredDrives.end();
        m.drives[i].startWith(disc, powered);
    }

    if (!options.audioOut.empty()) {
        m.feed = std::make_unique<AudioFeed>(std::make_unique<WavSink>(options.audioOut));
    } else if (!options.headless && !options.noAudio) {
        try {
            m.feed = std::make_unique<AudioFeed>(std::make_unique<PulseSink>());
        } catch (const SoundUnavailable& e) {
            // Play goes on without sound, clocked by time.
            std::fprintf(stderr, "zemotra: no sound device (%s): playing on without sound\n", e.what());
        }
    }
    if (m.feed && m.feed->sink().realTime()) {
        m.threaded = true;
        m.feeder = std::thread([&m] { m.feedLoop(); });
    } else if (m.feed) {
        m.audioDue = 0;
    }
}

Machine::~Machine()
{
    if (!impl_)
        return;
    Impl& m = *impl_;
    if (m.threaded) {
        {
            std::lock_guard<std::mutex> held(m.lock);
            m.stopping = true;
        }
        m.wake.notify_all();
        m.feeder.join();
    } else if (m.feed) {
        m.feed->finish(m.drives, m.clock.nowMicros());
    }
    if (m.trace)
        m.flushPending();
}

std::uint8_t Machine::inByte(std::uint16_t port)
{
    Impl& m = *impl_;
    const int reg = m.cardPresent ? Card8255::decode(port, m.base) : -1;
    const std::int64_t now = m.clock.nowMicros();
    auto held = m.guard();
    m.pumpAudio(now);
    std::uint8_t value = 0xFF;
    switch (reg) {
    case Card8255::dataPort: value = m.dataLines(now); break;
    case Card8255::controlPort: value = m.card.portC; break;
    case Card8255::statusPort: {
        value = m.status(now);
        BusDrive* d = m.selected();
        const auto request = static_cast<Request>(m.card.portC & Card8255::requestMask);
        const bool strobe = request == Request::sendStrobe || request == Request::receiveStrobe;
        if (d && d->responsive() && d->answerPending(now)) {
            // Finds the old value, and waits for the answer rather than spin.
            const std::int64_t due = d->answerDue();
            if (held.owns_lock())
                held.unlock();
            m.clock.sleepUntil(due);
            return value;
        }
        if (strobe && !(value & Card8255::acknowledge)) {
            if (held.owns_lock())
                held.unlock();
            m.clock.sleepUntil(now + unansweredPoll);
            return value;
        }
        break;
    }
    case Card8255::modePort:  // write only
    default:
        if (!m.cardPresent && m.hostStrobe && Card8255::decode(port, m.base) == Card8255::statusPort) {
            if (held.owns_lock())
                held.unlock();
            m.clock.sleepUntil(now + unansweredPoll);
            return value;
        }
        break;
    }
    if (held.owns_lock())
        held.unlock();
    m.clock.spend(busAccess);
    return value;
}

void Machine::outByte(std::uint16_t port, std::uint8_t value)
{
    Impl& m = *impl_;
    const int reg = Card8255::decode(port, m.base);
    if (!m.cardPresent) {
        if (reg == Card8255::controlPort)
            m.hostStrobe = (value & 1) != 0;
        m.clock.spend(busAccess);
        return;
    }
    const std::int64_t now = m.clock.nowMicros();
    {
    auto held = m.guard();
    m.pumpAudio(now);
    switch (reg) {
    case Card8255::dataPort: m.card.portA = value; break;
    case Card8255::controlPort: {
        const std::uint8_t before = m.card.portC;
        m.card.portC = value;
        m.controlChanged(before, now);
        break;
    }
    case Card8255::modePort: {
        const std::uint8_t before = m.card.portC;
        m.card.writeMode(value);
        m.controlChanged(before, now);
        break;
    }
    case Card8255::statusPort:  // input only
    default: break;
    }
    }
    m.clock.spend(busAccess);
}

// ------------------------------------------------------------------ events

void Machine::insertDisc(int drive, const std::string& disc)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    m.traceLine("drive " + std::to_string(drive) + " insert" + (disc.empty() ? "" : " " + disc));
    BusDrive* d = m.drive(drive);
    if (!d)
        return;
    std::shared_ptr<const Media> media;
    try {
        media = openDisc(disc);
    } catch (const MachineError&) {
        media = unreadableDisc();
    }
    d->insert(std::move(media), m.clock.nowMicros());
}

void Machine::ejectButton(int drive)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    m.traceLine("drive " + std::to_string(drive) + " eject");
    if (BusDrive* d = m.drive(drive))
        d->ejectButton(m.clock.nowMicros());
}

void Machine::power(int drive, bool on)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    m.traceLine("drive " + std::to_string(drive) + " power " + (on ? "on" : "off"));
    BusDrive* d = m.drive(drive);
    if (!d)
        return;
    const std::int64_t now = m.clock.nowMicros();
    d->power(on, now);
    // A drive powered on while selected sees the lines as they stand.
    if (on && m.cardPresent && d == m.selected()) {
        const auto request = static_cast<Request>(m.card.portC & Card8255::requestMask);
        if (request == Request::receiveStrobe || request == Request::receiveRelease)
            m.traceEvents(d->setRequest(request, now, 0xFF), drive, now);
    }
}

void Machine::fault(int drive, const std::string& kind, const std::string& argument)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    m.traceLine("drive " + std::to_string(drive) + " fault " + kind + (argument.empty() ? "" : " " + argument));
    if (BusDrive* d = m.drive(drive))
        d->fault(kind, argument, m.clock.nowMicros());
}

void Machine::removeCard()
{
    Impl& m = *impl_;
    m.traceLine("card remove");
    if (!m.cardPresent)
        return;
    m.allIdle(m.clock.nowMicros());
    m.cardPresent = false;
    m.hostStrobe = false;
}

void Machine::insertCard()
{
    Impl& m = *impl_;
    m.traceLine("card insert");
    if (m.cardPresent)
        return;
    m.cardPresent = true;
    m.card.powerUp();
    m.allIdle(m.clock.nowMicros());
}

void Machine::beep() { impl_->traceLine("beep"); }

void Machine::checkDisc(const std::string& disc) { (void)openDisc(disc); }

}  // namespace zemo
