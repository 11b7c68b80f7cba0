#pragma once

// One drive on the card's bus: the byte handshake, the command parser and the
// mechanism behind it (disc, tray, lock, play position, faults). Time is the
// machine clock's microseconds; the drive never waits, it only says when its
// next answer is due.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "emulator/audio.h"
#include "emulator/media.h"
#include "emulator/play_clock.h"

namespace zemo {

// Request lines (control bits 1-0) as a drive sees them.
enum class LinkRequest : std::uint8_t {
    idle = 0,            // nothing asked
    sendStrobe = 1,      // a byte for the drive is on the data lines
    receiveRelease = 2,  // the host has taken the byte
    receiveStrobe = 3,   // the host asks for the next response byte
};

// The drive status byte (command 0x60).
enum class DriveStatus : std::uint8_t {
    stopped = 0,            // a disc, spun up, not playing
    playing = 4,            // audio is playing
    holding = 8,            // paused, cued, or at the end of a play
    stoppedByCommand = 12,  // after the stop command
    noAudio = 14,           // stopped on a disc with no audio track
    notReady = 0x20,        // a disc is spinning up, or the drive is resetting
    noDisc = 0x40,          // nothing in the drive
    discError = 0x90,       // the disc cannot be read
};

// What crossed the link on one change of the request lines, for the trace.
struct LinkEvent {
    enum class Kind : std::uint8_t {
        none,
        sync,         // 0xFF taken
        commandByte,  // the first byte after a sync
        parameter,    // a parameter of the command being taken
        ignored,      // a byte no command wants
        byteTaken,    // the host took a response byte
    };
    Kind kind = Kind::none;
    std::uint8_t value = 0;
};

// What the drive's mechanism did, for whatever stands behind it (a drive of
// the PC's own follows its tray, its door and where it plays).
struct MechanismMove {
    enum class Kind : std::uint8_t {
        trayOut,   // an eject: the disc goes out
        trayIn,    // a load, or an eject with the tray out: the tray comes in
        locked,    // the door locked
        unlocked,  // the door unlocked
        playFrom,  // a play starts at `frame`
    };
    Kind kind = Kind::trayOut;
    std::int32_t frame = 0;
};

struct LinkEvents {
    std::array<LinkEvent, 2> items{};
    int count = 0;
    void add(LinkEvent e) { items[static_cast<std::size_t>(count++)] = e; }
};

class BusDrive {
public:
    // Timing of the drive, in microseconds. Its answers come when they are ready:
    //  - the status read (0x60) at once: the drive keeps its status byte ready;
    //  - a position read (0x50) with the next Q frame while frames pass under
    //    the head (every 1/75 s, while it plays or passes the lead-in), but
    //    for a read in the lead-in right after a read that told a position:
    //    the lead-in search reads back to back, and its reads are answered
    //    after the processing time, so that the search lasts as it always did;
    //  - every other answer, and a position read at rest, after the drive's
    //    processing time: the busy read above all, which the waits for the
    //    drive poll back to back;
    //  - the one loop that reads the drive at rest over and over with nothing
    //    to wait for, the idle main loop (a position read, then a status read,
    //    every turn), is paced by its position read: one that follows a status
    //    read and would tell again, at rest, the record the drive told last is
    //    answered restPace after that answer, so the loop turns about twelve
    //    times a second. Every other loop (the lead-in search, the power-on
    //    search, the busy waits, the calibration, the disc-state loop) takes
    //    as long as it did when every answer came processingTime after its
    //    command, as this drive once answered;
    //  - a key that arrived since the last position read was asked, or arrives
    //    while one waits, has it answered at once with the position under the
    //    head (answerNow).
    // A command that moves the drive keeps its busy time.
    static constexpr std::int64_t processingTime = 2'000;
    static constexpr std::int64_t restPace = 80'000;
    static constexpr std::int64_t seekBusy = 400'000;
    static constexpr std::int64_t playBusy = 500'000;
    static constexpr std::int64_t loadBusy = 2'000'000;
    static constexpr std::int64_t resetBusy = 3'000'000;
    static constexpr std::int64_t insertNotReady = 3'000'000;
    static constexpr std::int64_t resetNotReady = 2'000'000;
    static constexpr std::int64_t leadInPlay = 4'000'000;  // the lead-in's entries, over and over

    void configure(int number, int type, int revision);
    int number() const { return number_; }
    int type() const { return type_; }

    // --- the link
    bool responsive() const { return responsive_; }
    // The request lines changed (or the drive was selected or left): what
    // crossed the link.
    LinkEvents setRequest(LinkRequest request, std::int64_t now, std::uint8_t dataLines)
    {
        LinkEvents events;
        setRequest(request, now, dataLines, events);
        return events;
    }
    // The same, adding what crossed to `events` where Record (the trace and
    // the sound feed want it; nothing else does): true when the drive took a
    // command byte. Inline: every control write of the host comes here.
    template <bool Record = true>
    bool setRequest(LinkRequest request, std::int64_t now, std::uint8_t dataLines, LinkEvents& events)
    {
        if (request == link_.request)
            return false;
        // Whatever the old request was, it is withdrawn first.
        if (link_.receiveStrobe && now >= link_.receiveDue && command_.next < command_.length) {
            if constexpr (Record)
                events.add({LinkEvent::Kind::byteTaken, command_.response[static_cast<std::size_t>(command_.next)]});
            ++command_.next;
        }
        link_.sendAck = false;
        link_.receiveStrobe = false;
        link_.request = request;
        if (!responsive())
            return false;

        if (request == LinkRequest::sendStrobe) {
            link_.sendAck = true;
            const LinkEvent taken = takeByte(dataLines, now);
            if constexpr (Record)
                events.add(taken);
            return taken.kind == LinkEvent::Kind::commandByte;
        }
        if (request == LinkRequest::receiveStrobe && command_.phase == Phase::responding &&
            command_.next < command_.length) {
            link_.receiveStrobe = true;
            link_.receiveDue = command_.next == 0 ? std::max(now, command_.firstByteDue) : now;
        }
        return false;
    }
    // Status bits 1-0 as the drive drives them.
    bool acknowledging(std::int64_t now) const
    {
        return link_.sendAck || (link_.receiveStrobe && now >= link_.receiveDue);
    }
    // A receive strobe it will answer, not yet due.
    bool answerPending(std::int64_t now) const { return link_.receiveStrobe && now < link_.receiveDue; }
    std::int64_t answerDue() const { return link_.receiveDue; }
    // A receive strobe is out that it answers (at answerDue): the only state
    // in which the link's answers depend on the time.
    bool answerArmed() const { return link_.receiveStrobe; }
    // The answer still to come is a position read's, which a key may hurry
    // (a key that arrived after its command byte was taken).
    bool answerHurries() const
    {
        return command_.code == 0x50 && command_.phase == Phase::responding && command_.next == 0;
    }
    // A key has arrived (the machine says so): a position read still waiting
    // for its Q frame is answered now, with the record of this moment (its
    // processing time is its own).
    void answerNow(std::int64_t now);
    // Parameters or response bytes of the command taken may still cross the link.
    bool exchanging() const
    {
        return command_.phase == Phase::parameters ||
               (command_.phase == Phase::responding && command_.next < command_.length);
    }
    // The byte it drives on the data lines, or 0xFF when it drives none.
    std::uint8_t dataLines(std::int64_t now) const
    {
        if (link_.receiveStrobe && now >= link_.receiveDue && command_.next < command_.length)
            return command_.response[static_cast<std::size_t>(command_.next)];
        return 0xFF;
    }

    // --- events
    void startWith(std::shared_ptr<const Media> disc, bool powered);  // spun up and ready
    // A disc put in by hand: refused while locked with a disc in it, as an eject is.
    void insert(std::shared_ptr<const Media> disc, std::int64_t now);
    bool takesDisc() const { return !(mech_.locked && mech_.disc); }
    // The medium itself says its disc went or came (a real drive's disc taken
    // out past its lock, or changed): it holds this one now, locked or not.
    void discChanged(std::shared_ptr<const Media> disc, std::int64_t now);
    // The eject button; with the tray out it closes it.
    void ejectButton(std::int64_t now);
    void power(bool on, std::int64_t now);
    // Each move of its mechanism is reported to `report` as it happens.
    void reportMoves(std::function<void(const MechanismMove&)> report) { report_ = std::move(report); }
    // What it has to tell the user beside the page: its discs' own notices,
    // and a disc with no audio track that it ejected. Each once.
    const std::vector<std::string>& notices() const { return notices_; }
    // false when the kind or its argument is not understood.
    bool fault(const std::string& kind, const std::string& argument, std::int64_t now);

    // --- what the drive would answer now (also for tests)
    DriveStatus status(std::int64_t now);
    std::array<std::uint8_t, 10> subQ(std::int64_t now);
    // When the answer to a position read taken at `now` is due, after the
    // command taken before it; its record is then the one under the head.
    std::int64_t positionAnswerDue(std::int64_t now) const;
    bool busy(std::int64_t now) const { return now < mech_.busyUntil; }
    bool locked() const { return mech_.locked; }
    bool hasDisc() const { return mech_.disc != nullptr; }
    // Sectors of a readable disc pass under the head to be heard.
    bool playing() const
    {
        return mech_.motion == Motion::playing && mech_.disc && mech_.disc->layout().readable && !faults_.badDisc;
    }
    // The disc in it (none when the tray is out or empty).
    const std::shared_ptr<const Media>& disc() const { return mech_.disc; }
    AudioChannel channel() const { return mech_.channel; }
    std::uint8_t driveMode() const { return mech_.driveMode; }
    std::int32_t position(std::int64_t now);  // absolute frame; below 0 in the lead-in

    // --- what the audio feeds read
    struct AudioProgram {
        std::shared_ptr<const Media> disc;
        std::int32_t from = 0;         // the play's first frame
        std::int32_t end = 0;          // the frame after its last
        std::int64_t playSince = 0;    // when frame `from` was to start sounding as the play began
        PlayClock clock;               // how much of the play has sounded when
        AudioChannel channel = AudioChannel::stereo;
        bool playing = false;
        std::uint32_t play = 0;        // which play: a new one with every play command
        std::int32_t pausedAt = -1;    // where a pause of this play holds: the sectors before it have sounded
        std::uint32_t generation = 0;  // audioGeneration() as it was read
    };
    AudioProgram audioProgram() const;
    // Changes whenever what is heard changes other than by playing on (a play,
    // pause, seek, stop, channel, disc or power change): what a sound device
    // holds ahead is then dropped.
    std::uint32_t audioGeneration() const { return generation_; }
    // Counts the sound device's words the play's clock has taken in.
    std::uint32_t clockCorrections() const { return corrections_; }
    // The sound device is the clock of the play while it sounds: by `at`,
    // `pairs` sample pairs of play `play` had been heard (fewer than none while
    // the silence before its first frame still sounds). The sound device's
    // thread says so when it likes (one thread at a time: the word has one
    // writer); the drive takes it in at its next command, and the
    // position, the Q record and the end of the play then follow it (without a
    // device, or while it is gone, the machine clock from the last such word on).
    void hear(std::uint32_t play, std::int64_t pairs, std::int64_t at) { heard_.post({play, pairs, at}); }

private:
    enum class Phase : std::uint8_t { waitingSync, commandByte, parameters, responding, done };
    enum class Motion : std::uint8_t { stopped, playing, holding, stoppedByCommand };

    struct Link {
        LinkRequest request = LinkRequest::idle;
        bool sendAck = false;        // acknowledging a byte sent to it
        bool receiveStrobe = false;  // a receive strobe it answers at receiveDue
        std::int64_t receiveDue = 0;
    };
    struct Command {
        Phase phase = Phase::waitingSync;
        std::uint8_t code = 0;
        bool took = false;  // a command byte has been taken since power-on
        int before = -1;    // the command taken before this one, if any
        std::array<std::uint8_t, 6> params{};
        int paramCount = 0;
        int paramsWanted = 0;
        std::array<std::uint8_t, 192> response{};
        int length = 0;
        int next = 0;
        std::int64_t firstByteDue = 0;
    };
    struct Mechanism {
        std::shared_ptr<const Media> disc;  // in the drive
        std::shared_ptr<const Media> tray;  // out in the tray, waiting for a load
        bool locked = false;
        Motion motion = Motion::stopped;
        bool leadInPlay = false;       // playing the lead-in before track 1 (its entries pass for leadInPlay)
        std::int64_t playSince = 0;    // when the play position was to start moving as the play began
        PlayClock clock;               // how much of the play (of track 1 after a lead-in) has sounded when
        std::int32_t from = 0;
        std::int32_t end = 0;
        std::int32_t pausedAt = -1;        // where a pause of the play holds
        std::int32_t at = standardPregap;  // where the head rests; below 0 in the lead-in
        AudioChannel channel = AudioChannel::stereo;
        std::uint8_t driveMode = 0;
        std::int64_t notReadyUntil = 0;
        std::int64_t busyUntil = 0;
    };
    struct Faults {
        bool silent = false;
        int silentAt = -1;  // command byte that silences the drive
        bool shortNext = false;
        bool noise = false;
        bool badDisc = false;
        std::int64_t notReadyUntil = 0;
        int laserWindow = 0;  // laser answers left in the injected run of 80
        int laserLow = 0;
        int laserStopped = 0;
    };

    LinkEvent takeByte(std::uint8_t value, std::int64_t now);
    static int parametersOf(std::uint8_t code);
    void execute(std::int64_t now);
    void respond(const std::uint8_t* bytes, int length, std::int64_t now);

    // command handlers, one per opcode
    void resetDrive(std::int64_t now);
    void seekMsf(std::int64_t now);
    void seekToLeadIn(std::int64_t now);
    void stopDisc(std::int64_t now);
    void pausePlay(std::int64_t now);
    void trayCommand(std::int64_t now);
    void readSubQ(std::int64_t now);
    void readDiscStatus(std::int64_t now);
    void readBusyStatus(std::int64_t now);
    void readLaserCheck(std::int64_t now);
    void setDriveMode();
    void playFromHere(std::int64_t now);
    void selectChannel();
    void playMsfRange(std::int64_t now);
    void playTrackRange(std::int64_t now);
    void unknownCommand();
    void lockDoor(bool locked);

    void readTocBlock(std::int64_t now);
    void readDriveIdent(std::int64_t now);
    void ejectDisc(std::int64_t now);
    void closeTray(std::int64_t now);
    void loadDisc(std::int64_t now);

    bool canMove(std::int64_t now) const;
    void settle(std::int64_t now);
    void startPlay(std::int32_t from, std::int32_t end, std::int64_t now);
    void comeToRest(std::int64_t now, std::int64_t notReadyFor, std::int64_t busyFor);
    std::int32_t restPosition() const;
    // Takes in what the sound device last said of the play.
    void listen(std::int64_t now);
    // Where the head is at time t and whether frames pass under it, as
    // settle() and position() would leave them then; the Q record of then.
    struct Head {
        std::int32_t at = 0;
        bool moving = false;
    };
    Head headAt(std::int64_t t) const;
    // Frames pass under the head at t (the play's first has come).
    bool framesPass(std::int64_t t) const;
    // The lead-in's frames passed by t, from its first entry on.
    std::int64_t leadInFrames(std::int64_t t) const;
    // With `position`, a record that carries no position (ADR 2) gives the
    // frame's position instead, as a drive answers between frames.
    std::array<std::uint8_t, 10> subQAt(std::int64_t t, bool position = false) const;
    // The last position read's answer: when it came, its record, and whether
    // the head was at rest then. The idle main loop's pace runs from it.
    struct Told {
        std::int64_t at = 0;
        std::array<std::uint8_t, 10> record{};
        bool atRest = false;
    };
    const DiscLayout* layout() const { return mech_.disc ? &mech_.disc->layout() : nullptr; }

    // Powered and not silenced: asked on every change of the request lines,
    // so kept as one flag whenever either changes.
    void updateResponsive() { responsive_ = powered_ && !faults_.silent; }

    int number_ = 0;
    std::vector<std::string> notices_;
    void notice(const std::string& sentence);
    int type_ = 7;
    int revision_ = 0;
    bool powered_ = false;
    bool responsive_ = false;
    Link link_;
    Command command_;
    Mechanism mech_;
    Faults faults_;
    Told told_;
    std::function<void(const MechanismMove&)> report_;
    void moved(MechanismMove m) const
    {
        if (report_)
            report_(m);
    }
    std::minstd_rand noise_;
    std::uint32_t generation_ = 0;
    std::uint32_t plays_ = 0;
    HeardWord heard_;
    std::uint32_t corrections_ = 0;
};

}  // namespace zemo
