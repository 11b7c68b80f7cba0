#include "emulator/machine.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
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

// The sound device asked for (see MachineOptions), or null with the reason.
std::unique_ptr<SoundDevice> openSoundDevice(const std::string& which, std::string& why)
{
    const auto colon = which.find(':');
    const std::string kind = which.substr(0, colon);
    const std::string name = colon == std::string::npos ? "" : which.substr(colon + 1);
    if (kind.empty() || kind == "pulse") {
        try {
            return std::make_unique<PulseSink>(name);
        } catch (const SoundUnavailable& e) {
            why = std::string("PulseAudio: ") + e.what();
        }
        if (kind == "pulse")
            return nullptr;
    }
    if (kind.empty() || kind == "alsa") {
        try {
            return std::make_unique<AlsaSink>(name.empty() ? "default" : name);
        } catch (const SoundUnavailable& e) {
            why += std::string(why.empty() ? "" : "; ") + "ALSA: " + e.what();
        }
        return nullptr;
    }
    why = "no sound system named \"" + kind + "\"";
    return nullptr;
}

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
    // The ports the handshake uses most, at the base (not the mirror): kept,
    // as working them out on every access of the short way costs more.
    int statusAddress = 0x301;
    int controlAddress = 0x302;
    bool eightDrives = true;
    bool cardPresent = true;
    bool hostStrobe = false;  // a strobe written while the card is out
    // The card in, no sound, no trace: the port accesses may take the short
    // way (see inByte), over the virtual clock's counter (quick) or over real
    // time as readTime gives it (quickReal). A traced run takes the whole way
    // for every access, which the tests compare with the short way.
    bool quick = false;
    bool quickReal = false;
    void setQuick()
    {
        const bool plain = !fileFeed && !deviceFeed && cardPresent && !trace && trayDue == noTrays;
        quick = plain && clock.counting();
        quickReal = plain && !clock.counting();
    }
    Card8255 card;
    std::array<BusDrive, driveSlots> drives;
    std::array<bool, driveSlots> fitted{};
    // What the control latch selects: the drive's number, the drive (null
    // when none is fitted there) and the status bits the card echoes. The
    // eight ways the select bits can stand are worked out once, when the
    // card is built, as every mode word moves the selection and the next
    // control write moves it back.
    struct Selection {
        BusDrive* drive = nullptr;
        int number = 0;
        std::uint8_t echo = 0;
    };
    std::array<Selection, driveSlots> selections{};
    int selectedNumber = 0;
    BusDrive* selectedDrive = nullptr;
    std::uint8_t statusEcho = 0;

    // The line of the command being taken, written once the next sync comes.
    std::string pending;
    std::int64_t pendingAt = 0;
    bool pendingArrow = false;
    int pendingDrive = 0;
    // Events that came while that command still took bytes: written after its line.
    std::vector<std::pair<std::int64_t, std::string>> held;

    // The sound of the drives. A WAV file is fed once a sector from the port
    // accesses as the clock passes. A sound device is fed from a thread of
    // its own, which sleeps until the device wants more or a drive's program
    // changes; the drives are then shared under `lock`, which costs the port
    // accesses nothing otherwise, and their sectors are read under
    // `mediaLock`, so the feeder reads them without holding up the player.
    std::unique_ptr<AudioFeed> fileFeed;
    std::int64_t audioDue = std::numeric_limits<std::int64_t>::max();
    std::unique_ptr<DeviceFeed> deviceFeed;
    bool threaded = false;
    std::mutex lock;
    std::mutex mediaLock;
    std::condition_variable wake;
    bool stopping = false;
    bool changed = false;  // a drive's program changed, or the device went away
    std::array<std::uint32_t, driveSlots> toldGeneration{};
    std::thread feeder;

    std::vector<std::string> notices;

    // Drives of the PC's own behind the emulated ones (a CD drive): a few
    // times a second the machine looks whether their discs changed, and the
    // emulated drive takes the change as it takes the script's eject and
    // insert. Each access checks the time only while there is one, or while
    // a swapped disc is still to go in.
    static constexpr std::int64_t trayLook = 250'000;
    std::array<std::shared_ptr<MediaTray>, driveSlots> trays{};
    std::array<std::uint64_t, driveSlots> trayChanges{};
    static constexpr std::int64_t noTrays = std::numeric_limits<std::int64_t>::max();
    std::int64_t trayDue = noTrays;
    // Another disc where one was in (a hand's swap, on a CD drive or by the
    // script's insert) goes in once the player has seen the drive empty.
    static constexpr std::int64_t swapGap = 5'000'000;
    std::array<std::shared_ptr<const Media>, driveSlots> arrivals{};
    std::array<std::int64_t, driveSlots> arrivalDue{};
    // Drive n is given `disc`: what it then holds (a tray stands for its disc).
    std::shared_ptr<const Media> fitTray(int n, std::shared_ptr<const Media> disc)
    {
        const auto i = static_cast<std::size_t>(n);
        std::shared_ptr<MediaTray> tray = disc && fitted[i] ? disc->tray() : nullptr;
        drives[i].fitTray(tray);
        trays[i] = tray;
        arrivals[i].reset();
        trayDue = std::min(trayDue, clock.nowMicros() + trayLook);
        trayDue = nextLook(trayDue);
        setQuick();
        if (!tray)
            return disc;
        tray->soundLive(threaded);
        MediaTray::Holding h = tray->holding();
        trayChanges[i] = h.change;
        return std::move(h.disc);
    }
    void watchTrays(std::int64_t now)
    {
        if (now >= trayDue) [[unlikely]]
            lookAtTrays(now);
    }
    // The next look: a few times a second while a tray is watched, and when
    // the first swapped disc is due; `look` when neither comes sooner.
    std::int64_t nextLook(std::int64_t look) const
    {
        const bool watching = std::any_of(trays.begin(), trays.end(), [](const auto& t) { return t != nullptr; });
        if (!watching)
            look = noTrays;
        for (std::size_t i = 0; i < arrivals.size(); ++i)
            if (arrivals[i])
                look = std::min(look, arrivalDue[i]);
        return look;
    }
    // The disc in drive n goes now, as a hand takes it out; `disc` goes in
    // after the gap (or never, when another change comes first).
    void swapDisc(int n, std::shared_ptr<const Media> disc, std::int64_t now)
    {
        const auto i = static_cast<std::size_t>(n);
        traceLine("drive " + std::to_string(n) + " disc out");
        drives[i].discChanged(nullptr, now);
        arrivals[i] = std::move(disc);
        arrivalDue[i] = now + swapGap;
        trayDue = nextLook(trayDue);
        setQuick();
    }
    [[gnu::noinline]] void lookAtTrays(std::int64_t now)
    {
        for (int n = 0; n < driveSlots; ++n) {
            const auto i = static_cast<std::size_t>(n);
            BusDrive& d = drives[i];
            const std::string drive = "drive " + std::to_string(n);
            if (arrivals[i] && now >= arrivalDue[i]) {
                traceLine(drive + " disc in");
                d.discChanged(std::move(arrivals[i]), now);
                arrivals[i].reset();
                noteChange(n);
            }
            if (!trays[i])
                continue;
            MediaTray::Holding h = trays[i]->holding();
            if (h.change == trayChanges[i])
                continue;
            trayChanges[i] = h.change;
            arrivals[i].reset();
            if (h.disc && !d.hasDisc()) {
                traceLine(drive + " disc in");
                d.discChanged(std::move(h.disc), now);
                continue;
            }
            // Gone, locked or not (and without moving the tray again).
            if (d.hasDisc()) {
                traceLine(drive + " disc out");
                d.discChanged(nullptr, now);
            }
            if (h.disc) {
                arrivals[i] = std::move(h.disc);
                arrivalDue[i] = now + swapGap;
            }
        }
        trayDue = nextLook(now + trayLook);
        setQuick();
    }

    Impl(MachineClock& c, Trace* t) : clock(c), trace(t) {}

    std::unique_lock<std::mutex> guard()
    {
        return threaded ? std::unique_lock<std::mutex>(lock) : std::unique_lock<std::mutex>(lock, std::defer_lock);
    }
    void pumpAudio(std::int64_t now)
    {
        if (now >= audioDue)
            pumpNow(now);
    }
    [[gnu::noinline]] void pumpNow(std::int64_t now) { audioDue = fileFeed->pump(drives, now); }
    // With `lock` held: the feeder wakes when drive n's program has changed.
    void noteChange(int n)
    {
        if (!threaded || n < 0 || n >= driveSlots)
            return;
        const auto i = static_cast<std::size_t>(n);
        if (drives[i].audioGeneration() == toldGeneration[i])
            return;
        toldGeneration[i] = drives[i].audioGeneration();
        changed = true;
        wake.notify_one();
    }
    void feedLoop()
    {
        // A sound server that goes away must not end the program through a
        // write to its socket.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const auto woken = [this] { return stopping || changed; };
        std::unique_lock<std::mutex> held(lock);
        while (!stopping) {
            changed = false;
            const DeviceFeed::Look look = DeviceFeed::look(drives);
            held.unlock();
            const std::int64_t due = deviceFeed->work(look);
            held.lock();
            deviceFeed->tell(drives);
            if (due == DeviceFeed::never)
                wake.wait(held, woken);
            else
                wake.wait_for(held, std::chrono::microseconds(std::max<std::int64_t>(due - clock.nowMicros(), 0)),
                              woken);
        }
    }

    BusDrive* selected() { return selectedDrive; }
    void buildSelections()
    {
        for (std::size_t bits = 0; bits < selections.size(); ++bits) {
            const auto control = static_cast<std::uint8_t>(bits << 3);
            Selection& s = selections[bits];
            s.number = Card8255::selectedDrive(control);
            const auto i = static_cast<std::size_t>(s.number);
            s.drive = fitted[i] ? &drives[i] : nullptr;
            s.echo = eightDrives ? static_cast<std::uint8_t>(control & Card8255::driveLowBits) : 0;
        }
    }
    // The control latch changed (a write, a mode word, the card put back).
    void reselect()
    {
        const Selection& s = selections[static_cast<std::size_t>((card.portC & Card8255::driveSelectBits) >> 3)];
        selectedNumber = s.number;
        selectedDrive = s.drive;
        statusEcho = s.echo;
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
        BusDrive* d = selectedDrive;
        return d ? d->dataLines(now) : 0xFF;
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
    [[gnu::noinline]] void controlChanged(std::uint8_t before, std::int64_t now)
    {
        const int was = selectedNumber;
        if ((before ^ card.portC) & Card8255::driveSelectBits)
            reselect();
        const bool moved = was != selectedNumber;
        const auto request = static_cast<Request>(card.portC & Card8255::requestMask);
        const std::uint8_t data = card.hostData;
        if (moved)
            leaveDrive(was, now, data);
        LinkEvents events;
        if (selectedDrive)
            events = selectedDrive->setRequest(request, now, data);
        if (trace)
            traceControl(events, moved, before, request, data, now);
    }
    void leaveDrive(int was, std::int64_t now, std::uint8_t data)
    {
        if (BusDrive* d = drive(was))
            traceEvents(d->setRequest(Request::idle, now, data), was, now);
    }
    void traceControl(const LinkEvents& events, bool moved, std::uint8_t before, Request request, std::uint8_t data,
                      std::int64_t now)
    {
        const int is = selectedNumber;
        BusDrive* d = selectedDrive;
        bool answered = false;
        if (d) {
            traceEvents(events, is, now);
            answered = d->acknowledging(now);
        }
        const bool newStrobe = request == Request::sendStrobe &&
                               (moved || static_cast<Request>(before & Card8255::requestMask) != request);
        if (newStrobe && data == 0xFF && !answered) {
            flushPending();
            trace->line("d" + std::to_string(is) + " sync unanswered");
        }
    }

    // ---------------------------------------------------------------- ports
    // The value of a port, and the moment the read waits for (noWait: it
    // costs one bus access).
    static constexpr std::int64_t noWait = -1;
    // The drive whose answer that wait is for, when a key may hurry it, and
    // the count of keys it holds to.
    BusDrive* hurrying = nullptr;
    std::uint64_t hurryMark = 0;
    std::uint8_t read(std::uint16_t port, std::int64_t now, std::int64_t& waitUntil)
    {
        const int reg = cardPresent ? Card8255::decode(port, base) : -1;
        pumpAudio(now);
        watchTrays(now);
        switch (reg) {
        case Card8255::dataPort: return dataLines(now);
        case Card8255::controlPort: return card.portC;
        case Card8255::statusPort: {
            std::uint8_t value = statusEcho;
            BusDrive* d = selectedDrive;
            if (d && d->acknowledging(now))
                value |= Card8255::acknowledge;
            if (d && d->responsive() && d->answerPending(now)) {
                // Finds the old value, and waits for the answer rather than spin.
                waitUntil = d->answerDue();
                if (d->answerHurries()) {
                    hurrying = d;
                    hurryMark = d->hurryMark();
                }
                return value;
            }
            const auto request = static_cast<Request>(card.portC & Card8255::requestMask);
            const bool strobe = request == Request::sendStrobe || request == Request::receiveStrobe;
            if (strobe && !(value & Card8255::acknowledge))
                waitUntil = now + unansweredPoll;
            return value;
        }
        case Card8255::modePort:  // write only
        default:
            if (!cardPresent && hostStrobe && Card8255::decode(port, base) == Card8255::statusPort)
                waitUntil = now + unansweredPoll;
            return 0xFF;
        }
    }
    // A read that finds its value at once (as read(), with no sound):
    // false, with nothing done, for one that waits.
    bool readQuick(std::uint16_t port, std::int64_t now, std::uint8_t& value) const
    {
        // The status poll, the commonest read of all, first.
        const int reg = port == statusAddress ? Card8255::statusPort : Card8255::decode(port, base);
        switch (reg) {
        case Card8255::statusPort: {
            const BusDrive* d = selectedDrive;
            if (d && d->answerPending(now) && d->responsive())
                return false;
            if (d && d->acknowledging(now)) {
                value = statusEcho | Card8255::acknowledge;
                return true;
            }
            const auto request = static_cast<Request>(card.portC & Card8255::requestMask);
            if (request == Request::sendStrobe || request == Request::receiveStrobe)
                return false;  // a strobe no drive answers
            value = statusEcho;
            return true;
        }
        case Card8255::dataPort:
            value = !card.portAInput ? card.portA : selectedDrive ? selectedDrive->dataLines(now) : 0xFF;
            return true;
        case Card8255::controlPort: value = card.portC; return true;
        default: value = 0xFF; return true;
        }
    }
    // A write to the data latch, the control lines or the mode word, which
    // the drives see at once (as write(), untraced); false, with nothing
    // done, for any other.
    bool writeQuick(std::uint16_t port, std::uint8_t value, std::int64_t now)
    {
        const std::uint8_t before = card.portC;
        BusDrive* const left = selectedDrive;
        // The control lines first: the commonest write of all.
        if (port == controlAddress) {
            card.portC = value;
        } else {
            const int reg = Card8255::decode(port, base);
            if (reg == Card8255::dataPort) {
                card.writeData(value);
                return true;
            }
            if (reg == Card8255::controlPort)
                card.portC = value;
            else if (reg == Card8255::modePort)
                card.writeMode(value);
            else
                return false;
        }
        const std::uint8_t control = card.portC;
        const std::uint8_t data = card.hostData;
        if ((control ^ before) & Card8255::driveSelectBits) {
            // Another drive: the one left sees its request go (as controlChanged, untraced).
            reselect();
            if (left && left != selectedDrive)
                (void)left->setRequest<false>(Request::idle, now, data);
        }
        if (BusDrive* d = selectedDrive)
            (void)d->setRequest<false>(static_cast<Request>(control & Card8255::requestMask), now, data);
        return true;
    }
    [[gnu::noinline]] void writeAll(std::uint16_t port, std::uint8_t value);
    // The moment a port access runs at. Real time is read only where it can
    // change what a drive does or records; elsewhere the last reading serves,
    // as every use of the time there compares it with a moment already past.
    std::int64_t knownNow = 0;
    std::int64_t freshNow() { return knownNow = clock.busNow(); }
    bool settledFor(const BusDrive* d) const { return !d || !d->answerArmed() || d->answerDue() <= knownNow; }
    bool timeMatters() const
    {
        return clock.counting() || trace || !cardPresent || audioDue != std::numeric_limits<std::int64_t>::max() ||
               trayDue != noTrays;
    }
    std::int64_t readTime(std::uint16_t port)
    {
        if (timeMatters())
            return freshNow();
        const int reg = Card8255::decode(port, base);
        if ((reg != Card8255::dataPort || !card.portAInput) && reg != Card8255::statusPort)
            return knownNow;
        const BusDrive* d = selectedDrive;
        if (!settledFor(d))
            return freshNow();
        if (reg == Card8255::statusPort) {
            // A strobe no drive answers sleeps from now.
            const auto request = static_cast<Request>(card.portC & Card8255::requestMask);
            const bool strobe = request == Request::sendStrobe || request == Request::receiveStrobe;
            if (strobe && !(d && d->acknowledging(knownNow)))
                return freshNow();
        }
        return knownNow;
    }
    std::int64_t writeTime(std::uint16_t port, std::uint8_t value)
    {
        if (timeMatters())
            return freshNow();
        const int reg = Card8255::decode(port, base);
        if (reg != Card8255::controlPort && reg != Card8255::modePort)
            return knownNow;
        Card8255 next = card;
        if (reg == Card8255::controlPort)
            next.portC = value;
        else
            next.writeMode(value);
        // A strobe starts something the drive times from now.
        const auto request = static_cast<Request>(next.portC & Card8255::requestMask);
        if (request == Request::sendStrobe || request == Request::receiveStrobe)
            return freshNow();
        if (!settledFor(selectedDrive) || !settledFor(drive(Card8255::selectedDrive(next.portC))))
            return freshNow();
        return knownNow;
    }
    // The whole read: the lock, the sound and the waits.
    [[gnu::noinline]] std::uint8_t readAll(std::uint16_t port);
    // The wait for a position read's answer, which a key ends: the drive then answers at once.
    [[gnu::noinline]] std::uint8_t waitOrHurry(BusDrive& d, std::int64_t until, std::uint8_t value)
    {
        if (clock.sleepUntilKey(until, hurryMark)) {
            auto held = guard();
            d.hurry(clock.nowMicros());
        }
        return value;
    }
    // The short way over real time, out of the way of the virtual one.
    [[gnu::noinline]] std::uint8_t readReal(std::uint16_t port);
    [[gnu::noinline]] void writeReal(std::uint16_t port, std::uint8_t value);
    void write(std::uint16_t port, std::uint8_t value, std::int64_t now)
    {
        const int reg = Card8255::decode(port, base);
        pumpAudio(now);
        watchTrays(now);
        switch (reg) {
        case Card8255::dataPort: card.writeData(value); break;
        case Card8255::controlPort: {
            const std::uint8_t before = card.portC;
            card.portC = value;
            controlChanged(before, now);
            break;
        }
        case Card8255::modePort: {
            const std::uint8_t before = card.portC;
            card.writeMode(value);
            controlChanged(before, now);
            break;
        }
        case Card8255::statusPort:  // input only
        default: break;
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
    m.statusAddress = m.base + Card8255::statusPort;
    m.controlAddress = m.base + Card8255::controlPort;
    m.eightDrives = options.cardDrives == 8;
    m.cardPresent = options.cardPresent;
    if (options.discs.size() > options.poweredDrives.size())
        throw MachineError("more discs (" + std::to_string(options.discs.size()) + ") than powered drives (" +
                           std::to_string(options.poweredDrives.size()) + ")");
    // Each powered drive its own disc, in turn; the rest the built-in one.
    std::array<std::shared_ptr<const Media>, driveSlots> discs{};
    if (!options.noDisc) {
        for (std::size_t k = 0; k < options.discs.size(); ++k)
            discs[static_cast<std::size_t>(options.poweredDrives[k])] = openDisc(options.discs[k]);
        for (auto& disc : discs)
            if (!disc)
                disc = builtInDisc();
    }
    for (int n = 0; n < driveSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        m.fitted[i] = n < options.cardDrives;
        m.drives[i].configure(n, options.driveType, options.driveRevision);
        const bool powered =
            std::find(options.poweredDrives.begin(), options.poweredDrives.end(), n) != options.poweredDrives.end();
        m.drives[i].startWith(m.fitTray(n, discs[i]), powered);
        m.drives[i].listenForKeys(&clock.keyArrivals());
    }
    m.buildSelections();

    if (!options.audioOut.empty())
        m.fileFeed = std::make_unique<AudioFeed>(std::make_unique<WavSink>(options.audioOut), &m.mediaLock);
    if (!options.headless && !options.noAudio) {
        std::string why;
        if (auto device = openSoundDevice(options.soundDevice, why)) {
            m.deviceFeed = std::make_unique<DeviceFeed>(std::move(device), clock, &m.mediaLock);
        } else {
            // Play goes on without sound, clocked by time.
            m.notices.push_back("no sound device (" + why + "): playing on without sound");
            std::fprintf(stderr, "zemotra: %s\n", m.notices.back().c_str());
        }
    }
    m.reselect();
    if (m.deviceFeed) {
        m.threaded = true;
        for (std::size_t i = 0; i < m.drives.size(); ++i)
            m.toldGeneration[i] = m.drives[i].audioGeneration();
        m.deviceFeed->device().onLost([&m] {
            const std::lock_guard<std::mutex> held(m.lock);
            m.changed = true;
            m.wake.notify_one();
        });
        m.feeder = std::thread([&m] { m.feedLoop(); });
    }
    if (m.fileFeed)
        m.audioDue = 0;
    for (const auto& tray : m.trays)
        if (tray)
            tray->soundLive(m.threaded);
    m.setQuick();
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
        m.deviceFeed.reset();
    }
    if (m.fileFeed) {
        // The silence up to the end of the run; what was played is in the
        // file already, and a write that fails now has nobody to tell.
        try {
            m.fileFeed->finish(m.drives, m.clock.nowMicros());
        } catch (const OutputFailed&) {
        }
    }
    if (m.trace)
        m.flushPending();
}

// The common access stays a leaf: locking, waiting and the clock's events
// are calls of their own, out of its way.
namespace {

[[gnu::noinline]] std::uint8_t waitThen(MachineClock& clock, std::int64_t until, std::uint8_t value)
{
    clock.sleepUntil(until);
    return value;
}

[[gnu::noinline]] std::uint8_t spendThen(MachineClock& clock, std::uint8_t value)
{
    clock.spend(busAccess);
    return value;
}

}  // namespace

std::uint8_t Machine::inByte(std::uint16_t port)
{
    Impl& m = *impl_;
    // Virtual time, no sound, no trace: a read that finds its
    // value and spends its microsecond returns here, having called nothing.
    if (m.quick) {
        const std::int64_t now = m.clock.countedNow();
        std::uint8_t value = 0;
        if (m.readQuick(port, now, value) && m.clock.countedStep(busAccess))
            return value;
    }
    return m.quickReal ? m.readReal(port) : m.readAll(port);
}

std::uint8_t Machine::Impl::readReal(std::uint16_t port)
{
    // The time is read only where it can matter (readTime).
    std::uint8_t value = 0;
    if (readQuick(port, readTime(port), value))
        return spendThen(clock, value);
    return readAll(port);
}

std::uint8_t Machine::Impl::readAll(std::uint16_t port)
{
    Impl& m = *this;
    std::int64_t waitUntil = Impl::noWait;
    std::uint8_t value = 0;
    if (m.threaded) [[unlikely]] {
        const std::lock_guard<std::mutex> held(m.lock);
        value = m.read(port, m.readTime(port), waitUntil);
    } else {
        value = m.read(port, m.readTime(port), waitUntil);
    }
    if (waitUntil != Impl::noWait) [[unlikely]] {
        if (BusDrive* d = std::exchange(m.hurrying, nullptr))
            return m.waitOrHurry(*d, waitUntil, value);
        return waitThen(m.clock, waitUntil, value);
    }
    if (!m.clock.busStep(busAccess)) [[unlikely]]
        return spendThen(m.clock, value);
    return value;
}

void Machine::outByte(std::uint16_t port, std::uint8_t value)
{
    Impl& m = *impl_;
    // The same for the common write: the data latch, the control lines or
    // the mode word.
    if (m.quick && m.writeQuick(port, value, m.clock.countedNow())) {
        if (!m.clock.countedStep(busAccess)) [[unlikely]]
            m.clock.spend(busAccess);
        return;
    }
    if (m.quickReal)
        m.writeReal(port, value);
    else
        m.writeAll(port, value);
}

void Machine::Impl::writeReal(std::uint16_t port, std::uint8_t value)
{
    if (writeQuick(port, value, writeTime(port, value)))
        clock.spend(busAccess);
    else
        writeAll(port, value);
}

void Machine::Impl::writeAll(std::uint16_t port, std::uint8_t value)
{
    Impl& m = *this;
    if (!m.cardPresent) [[unlikely]] {
        if (Card8255::decode(port, m.base) == Card8255::controlPort)
            m.hostStrobe = (value & 1) != 0;
    } else if (m.threaded) [[unlikely]] {
        const std::lock_guard<std::mutex> held(m.lock);
        m.write(port, value, m.writeTime(port, value));
        m.noteChange(m.selectedNumber);
    } else {
        m.write(port, value, m.writeTime(port, value));
    }
    m.clock.busSpend(busAccess);
}

// ------------------------------------------------------------------ events

void Machine::insertDisc(int drive, const std::string& disc)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    const std::string event = "drive " + std::to_string(drive) + " insert" + (disc.empty() ? "" : " " + disc);
    BusDrive* d = m.drive(drive);
    if (!d || !d->takesDisc()) {
        m.traceLine(event + " refused");
        return;
    }
    m.traceLine(event);
    std::shared_ptr<const Media> media;
    try {
        media = openDisc(disc);
    } catch (const MachineError&) {
        media = unreadableDisc();
    }
    const std::int64_t now = m.clock.nowMicros();
    std::shared_ptr<const Media> in = m.fitTray(drive, std::move(media));
    // Over a disc: the hand takes the old one out first, and the player sees
    // the drive empty before the new one comes, as after an eject.
    if (d->hasDisc())
        m.swapDisc(drive, std::move(in), now);
    else
        d->insert(std::move(in), now);
    m.noteChange(drive);
}

void Machine::ejectButton(int drive)
{
    Impl& m = *impl_;
    auto held = m.guard();
    m.pumpAudio(m.clock.nowMicros());
    m.traceLine("drive " + std::to_string(drive) + " eject");
    if (BusDrive* d = m.drive(drive))
        d->ejectButton(m.clock.nowMicros());
    m.noteChange(drive);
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
    m.noteChange(drive);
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
    m.noteChange(drive);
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
    m.setQuick();
}

void Machine::insertCard()
{
    Impl& m = *impl_;
    m.traceLine("card insert");
    if (m.cardPresent)
        return;
    m.cardPresent = true;
    m.card.powerUp();
    m.reselect();
    m.setQuick();
    m.allIdle(m.clock.nowMicros());
}

void Machine::beep() { impl_->traceLine("beep"); }

void Machine::checkDisc(const std::string& disc) { (void)openDisc(disc); }

std::vector<std::string> Machine::notices() const
{
    Impl& m = *impl_;
    auto held = m.guard();
    std::vector<std::string> all = m.notices;
    for (const BusDrive& d : m.drives)
        for (const std::string& s : d.notices())
            if (std::find(all.begin(), all.end(), s) == all.end())
                all.push_back(s);
    for (const auto& tray : m.trays) {
        const std::string s = tray ? tray->notice() : "";
        if (!s.empty() && std::find(all.begin(), all.end(), s) == all.end())
            all.push_back(s);
    }
    return all;
}

std::shared_ptr<const Media> Machine::discIn(int drive) const
{
    Impl& m = *impl_;
    auto held = m.guard();
    const BusDrive* d = m.drive(drive);
    return d ? d->disc() : nullptr;
}

}  // namespace zemo
