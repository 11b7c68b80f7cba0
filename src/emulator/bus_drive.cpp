#include "emulator/bus_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/bcd.h"
#include "platform/sound.h"

namespace zemo {

namespace {

constexpr std::uint8_t bcd(int n) { return static_cast<std::uint8_t>(toBcd(n)); }

std::int32_t msfToFrame(const std::uint8_t* msf)
{
    return fromBcd(msf[0]) * framesPerMinute + fromBcd(msf[1]) * framesPerSecond + fromBcd(msf[2]);
}

// Three BCD bytes of a frame count; frames past 99:59:74 show as 99:59:74.
void putMsf(std::uint8_t* out, std::int32_t f)
{
    f = std::clamp<std::int32_t>(f, 0, 100 * framesPerMinute - 1);
    out[0] = bcd(f / framesPerMinute);
    out[1] = bcd(f / framesPerSecond % 60);
    out[2] = bcd(f % framesPerSecond);
}

constexpr std::int64_t halfFrameMicros = 1'000'000 / framesPerSecond / 2;

// Lead-in points after the tracks.
constexpr std::uint8_t pointFirstTrack = 0xA0;
constexpr std::uint8_t pointLastTrack = 0xA1;
constexpr std::uint8_t pointLeadOut = 0xA2;
constexpr int leadInRepeats = 3;  // each entry passes three times
constexpr int otherAdrEvery = 20;  // one play record in 20 carries ADR 2

// The laser check's answers.
constexpr std::uint8_t laserNormal = 0;
constexpr std::uint8_t laserLow = 1;
constexpr std::uint8_t laserStopped = 255;

// The longest not-ready time a script may ask for (over a hundred days).
constexpr double longestNotReady = 1e7;

}  // namespace

void BusDrive::configure(int number, int type, int revision)
{
    number_ = number;
    type_ = type;
    revision_ = revision;
}

// ------------------------------------------------------------------ link

LinkEvent BusDrive::takeByte(std::uint8_t value, std::int64_t now)
{
    // 0xFF always opens a new command, whatever was going on.
    if (value == 0xFF) {
        command_.phase = Phase::commandByte;
        command_.length = 0;
        command_.next = 0;
        return {LinkEvent::Kind::sync, value};
    }
    switch (command_.phase) {
    case Phase::commandByte:
        command_.before = command_.took ? command_.code : -1;
        command_.took = true;
        command_.code = value;
        command_.paramCount = 0;
        command_.paramsWanted = parametersOf(value);
        if (faults_.silentAt == value) {
            // It takes this byte, then answers nothing more.
            faults_.silentAt = -1;
            faults_.silent = true;
            updateResponsive();
            command_.phase = Phase::done;
            return {LinkEvent::Kind::commandByte, value};
        }
        command_.phase = Phase::parameters;
        if (command_.paramsWanted == 0)
            execute(now);
        return {LinkEvent::Kind::commandByte, value};
    case Phase::parameters:
        command_.params[static_cast<std::size_t>(command_.paramCount++)] = value;
        // 0x30 0x90 takes two more bytes: the block asked for.
        if (command_.code == 0x30 && command_.paramCount == 1 && value == 0x90)
            command_.paramsWanted = 3;
        if (command_.paramCount >= command_.paramsWanted)
            execute(now);
        return {LinkEvent::Kind::parameter, value};
    case Phase::waitingSync:
    case Phase::responding:
    case Phase::done: break;
    }
    return {LinkEvent::Kind::ignored, value};
}

int BusDrive::parametersOf(std::uint8_t code)
{
    switch (code) {
    case 0x10: return 3;  // seek: minute, second, frame
    case 0x30: return 1;  // tray or block: sub-command
    case 0x90: return 1;  // drive mode
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: return 6;  // play from MSF to MSF
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: return 2;  // play from track to track
    default: return 0;
    }
}

void BusDrive::execute(std::int64_t now)
{
    command_.phase = Phase::done;
    listen(now);
    settle(now);
    switch (command_.code) {
    case 0x00: resetDrive(now); break;
    case 0x10: seekMsf(now); break;
    case 0x11: seekToLeadIn(now); break;
    case 0x12: stopDisc(now); break;
    case 0x18: pausePlay(now); break;
    case 0x30: trayCommand(now); break;
    case 0x50: readSubQ(now); break;
    case 0x60: readDiscStatus(now); break;
    case 0x70: readBusyStatus(now); break;
    case 0x73: readLaserCheck(now); break;
    case 0x90: setDriveMode(); break;
    case 0xA8: lockDoor(false); break;  // unlock
    case 0xA9: lockDoor(true); break;   // lock
    case 0xC0: playFromHere(now); break;
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: selectChannel(); break;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: playMsfRange(now); break;
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: playTrackRange(now); break;
    default: unknownCommand(); break;
    }
}

void BusDrive::respond(const std::uint8_t* bytes, int length, std::int64_t now)
{
    std::copy(bytes, bytes + length, command_.response.begin());
    if (faults_.noise) {
        for (int i = 0; i < length; ++i)
            command_.response[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(noise_() & 0xFF);
    }
    if (faults_.shortNext) {
        faults_.shortNext = false;
        length /= 2;
    }
    command_.length = length;
    command_.next = 0;
    command_.firstByteDue = now + processingTime;
    command_.phase = Phase::responding;
}

// ------------------------------------------------------------------ commands

void BusDrive::resetDrive(std::int64_t now) { comeToRest(now, resetNotReady, resetBusy); }

void BusDrive::seekMsf(std::int64_t now)
{
    const std::int32_t target = msfToFrame(command_.params.data());
    if (!canMove(now) || target >= layout()->leadOut)
        return;  // refused: it keeps what it was doing
    mech_.motion = Motion::holding;
    mech_.leadInPlay = false;
    mech_.at = target;
    ++generation_;
    mech_.busyUntil = now + seekBusy;
}

void BusDrive::seekToLeadIn(std::int64_t now)
{
    if (!canMove(now))
        return;
    mech_.motion = Motion::holding;
    mech_.leadInPlay = false;
    mech_.at = -1;
    ++generation_;
    mech_.busyUntil = now + seekBusy;
}

void BusDrive::stopDisc(std::int64_t now)
{
    if (!mech_.disc)
        return;
    mech_.at = position(now);
    mech_.leadInPlay = false;
    mech_.motion = Motion::stoppedByCommand;
    ++generation_;
}

void BusDrive::pausePlay(std::int64_t now)
{
    if (!canMove(now))
        return;
    // A sound device has sounded part of the frame under the pick-up: the
    // pause holds at the frame boundary nearest to what was heard, so that its
    // release repeats, or passes over, at most half a frame (and what sounds
    // while the device falls silent).
    const bool device = mech_.motion == Motion::playing && mech_.clock.corrected();
    mech_.at = position(device ? now + halfFrameMicros : now);
    mech_.pausedAt = mech_.at;
    mech_.leadInPlay = false;
    mech_.motion = Motion::holding;
    ++generation_;
}

void BusDrive::trayCommand(std::int64_t now)
{
    const std::uint8_t sub = command_.params[0];
    if (sub == 0x80)
        ejectDisc(now);
    else if (sub == 0x81)
        loadDisc(now);
    else if (sub == 0x90 && command_.params[1] == 0x90 && command_.params[2] == 0x82)
        readTocBlock(now);
    else if (sub == 0x90 && command_.params[1] == 0x90 && command_.params[2] == 0x85)
        readDriveIdent(now);
    else
        unknownCommand();
}

void BusDrive::ejectDisc(std::int64_t now)
{
    if (mech_.locked)
        return;
    if (!mech_.disc) {
        moved({MechanismMove::Kind::trayIn});
        closeTray(now);
        return;
    }
    moved({MechanismMove::Kind::trayOut});
    settle(now);
    const DiscLayout& layout = mech_.disc->layout();
    if (layout.readable && !faults_.badDisc && !layout.hasAudio())
        notice("the disc in drive " + std::to_string(number_) + " has no audio track; it was ejected");
    mech_.tray = std::move(mech_.disc);
    mech_.disc.reset();
    ++generation_;
    mech_.motion = Motion::stopped;
    mech_.leadInPlay = false;
    faults_.badDisc = false;
}

// Eject with the tray already out pushes it back in with the disc it holds,
// which spins up as a disc put in does.
void BusDrive::closeTray(std::int64_t now)
{
    if (!mech_.tray)
        return;
    mech_.disc = std::move(mech_.tray);
    mech_.tray.reset();
    ++generation_;
    mech_.motion = Motion::stopped;
    mech_.leadInPlay = false;
    mech_.at = restPosition();
    mech_.notReadyUntil = now + insertNotReady;
}

void BusDrive::loadDisc(std::int64_t now)
{
    mech_.busyUntil = now + loadBusy;
    if (!mech_.disc)
        moved({MechanismMove::Kind::trayIn});
    if (mech_.disc || !mech_.tray)
        return;
    mech_.disc = std::move(mech_.tray);
    mech_.tray.reset();
    ++generation_;
    mech_.motion = Motion::stopped;
    mech_.at = restPosition();
    mech_.notReadyUntil = now + insertNotReady;
}

void BusDrive::readTocBlock(std::int64_t now)
{
    std::array<std::uint8_t, 192> toc{};
    if (const DiscLayout* disc = layout(); disc && disc->readable) {
        // Bytes 16-18: the lead-out's absolute time, whole seconds high byte first.
        const std::int32_t seconds = disc->leadOut / framesPerSecond;
        toc[15] = static_cast<std::uint8_t>(seconds >> 8);
        toc[16] = static_cast<std::uint8_t>(seconds & 0xFF);
        toc[17] = static_cast<std::uint8_t>(disc->leadOut % framesPerSecond);
        // The last track's number, where this type of drive carries it.
        const auto last = static_cast<std::uint8_t>(disc->lastTrack());
        if (type_ == 3 || type_ == 4)
            toc[168] = last;
        else if (type_ == 5)
            toc[115] = last;
        else if (type_ >= 7 && type_ <= 9)
            toc[122] = last;
    }
    respond(toc.data(), static_cast<int>(toc.size()), now);
}

void BusDrive::readDriveIdent(std::int64_t now)
{
    // 51 characters of model text, then type and revision.
    char text[64];
    std::snprintf(text, sizeof text, "ZEMOTRA ZD-%02d BUS CD-ROM AUDIO DRIVE   FIRMWARE R%X", type_, revision_);
    std::array<std::uint8_t, 52> ident{};
    ident.fill(' ');
    for (std::size_t i = 0; i < 51 && text[i] != '\0'; ++i)
        ident[i] = static_cast<std::uint8_t>(text[i]);
    ident[51] = static_cast<std::uint8_t>((type_ << 4) | revision_);
    respond(ident.data(), static_cast<int>(ident.size()), now);
}

void BusDrive::readSubQ(std::int64_t now)
{
    // The record answered is the one under the head when the answer is due.
    // The play's clock takes in the sound device's word only from a command
    // on, so what it answers stands.
    const std::int64_t due = positionAnswerDue(now);
    const auto q = subQAt(due);
    respond(q.data(), static_cast<int>(q.size()), now);
    command_.firstByteDue = due;
    told_ = {due, q, !framesPass(due)};
}

std::int64_t BusDrive::positionAnswerDue(std::int64_t now) const
{
    if (framesPass(now)) {
        const PlayClock& clock = mech_.clock;
        const std::int64_t lead = mech_.leadInPlay ? leadInPlay : 0;
        // In the lead-in, a read after a read that told a position (the
        // lead-in search, read after read) has the record under the head
        // after the processing time, so the search lasts as it always did.
        if (mech_.leadInPlay && clock.playedAt(now) < 0 && command_.before == 0x50 && !told_.atRest &&
            (told_.record[0] & 0x0F) == 1)
            return now + processingTime;
        // Else the next frame, counted from the start of the play, or of the
        // lead-in before it (which lasts a whole number of frames, so the two
        // keep one beat).
        const std::int64_t nextFrame = (clock.playedAt(now) + lead) * framesPerSecond / 1'000'000 + 1;
        return clock.momentOf((nextFrame * 1'000'000 + framesPerSecond - 1) / framesPerSecond - lead);
    }
    // At rest. The idle main loop asks again, after its status read, for the
    // record it was just told: it has it when the pace has passed.
    const std::int64_t ready = now + processingTime;
    if (command_.before != 0x60 || !told_.atRest || (told_.record[0] & 0x0F) != 1 || told_.record != subQAt(ready))
        return ready;
    return std::max(ready, told_.at + restPace);
}

bool BusDrive::framesPass(std::int64_t t) const
{
    const DiscLayout* disc = layout();
    if (!disc || !disc->readable || !disc->hasAudio() || mech_.motion != Motion::playing)
        return false;
    const std::int64_t lead = mech_.leadInPlay ? leadInPlay : 0;
    return mech_.clock.playedAt(t) + lead >= 0;
}

void BusDrive::answerNow(std::int64_t now)
{
    if (!answerHurries() || now >= command_.firstByteDue)
        return;
    // The position under the head now, not the record it was to answer; a
    // noisy answer stays the noise it was, a short one stays short.
    listen(now);
    const auto q = subQAt(now, true);
    if (!faults_.noise)
        std::copy_n(q.begin(), std::min<int>(command_.length, static_cast<int>(q.size())), command_.response.begin());
    told_ = {now, q, !framesPass(now)};
    command_.firstByteDue = now;
    if (link_.receiveStrobe)
        link_.receiveDue = now;
}

void BusDrive::readDiscStatus(std::int64_t now)
{
    const auto s = static_cast<std::uint8_t>(status(now));
    respond(&s, 1, now);
    command_.firstByteDue = now;  // held ready
}

void BusDrive::readBusyStatus(std::int64_t now)
{
    const std::uint8_t b = busy(now) ? 1 : 0;
    respond(&b, 1, now);
}

void BusDrive::readLaserCheck(std::int64_t now)
{
    std::uint8_t answer = laserNormal;
    if (faults_.laserWindow > 0) {
        --faults_.laserWindow;
        if (faults_.laserStopped > 0) {
            --faults_.laserStopped;
            answer = laserStopped;
        } else if (faults_.laserLow > 0) {
            --faults_.laserLow;
            answer = laserLow;
        }
    }
    respond(&answer, 1, now);
}

void BusDrive::setDriveMode() { mech_.driveMode = command_.params[0]; }

void BusDrive::playFromHere(std::int64_t now)
{
    if (!canMove(now))
        return;
    if (mech_.at < 0) {
        // From the lead-in: its entries pass for a while, then track 1 from 00:02:00.
        startPlay(standardPregap, layout()->leadOut, now);
        mech_.leadInPlay = true;
        mech_.playSince += leadInPlay;
        mech_.clock.start(mech_.playSince);
    } else {
        startPlay(mech_.at, layout()->leadOut, now);
    }
}

void BusDrive::selectChannel()
{
    // The CDR1503S kind (type 3) has no channel command.
    if (type_ != 3 && mech_.channel != static_cast<AudioChannel>(command_.code & 3)) {
        mech_.channel = static_cast<AudioChannel>(command_.code & 3);
        ++generation_;
    }
}

void BusDrive::playMsfRange(std::int64_t now)
{
    if (!canMove(now))
        return;
    const std::int32_t from = msfToFrame(command_.params.data());
    const std::int32_t to = std::min(msfToFrame(command_.params.data() + 3), layout()->leadOut);
    if (from >= layout()->leadOut || from > to)
        return;  // refused
    mech_.channel = static_cast<AudioChannel>(command_.code & 3);
    startPlay(from, to, now);
}

void BusDrive::playTrackRange(std::int64_t now)
{
    if (!canMove(now))
        return;
    const DiscLayout& disc = *layout();
    int first = fromBcd(command_.params[0]);
    const int last = fromBcd(command_.params[1]);
    if (first > disc.lastTrack() || last < first)
        return;  // refused
    first = std::max(first, disc.firstTrack());
    std::int32_t from = disc.leadOut;
    std::int32_t to = disc.leadOut;
    for (const DiscTrack& t : disc.tracks) {
        if (t.number == first)
            from = t.start;
        if (t.number == last + 1)
            to = t.indexZero;
    }
    if (last < first || to <= from)
        return;
    mech_.channel = static_cast<AudioChannel>(command_.code & 3);
    startPlay(from, to, now);
}

void BusDrive::unknownCommand()
{
    // Taken and acknowledged, and nothing done.
}

void BusDrive::lockDoor(bool locked)
{
    if (locked != mech_.locked)
        moved({locked ? MechanismMove::Kind::locked : MechanismMove::Kind::unlocked});
    mech_.locked = locked;
}

// ------------------------------------------------------------------ mechanism

bool BusDrive::canMove(std::int64_t now) const
{
    return mech_.disc && mech_.disc->layout().readable && !mech_.disc->layout().tracks.empty() &&
           !faults_.badDisc && now >= mech_.notReadyUntil && now >= faults_.notReadyUntil;
}

void BusDrive::startPlay(std::int32_t from, std::int32_t end, std::int64_t now)
{
    mech_.motion = Motion::playing;
    mech_.leadInPlay = false;
    ++generation_;
    ++plays_;
    mech_.from = from;
    mech_.end = end;
    moved({MechanismMove::Kind::playFrom, from});
    mech_.pausedAt = -1;
    mech_.playSince = now + playBusy;
    mech_.clock.start(mech_.playSince);
    mech_.busyUntil = now + playBusy;
}

void BusDrive::listen(std::int64_t now)
{
    HeardWord::Word w;
    if (!heard_.take(w) || w.play != plays_ || mech_.motion != Motion::playing)
        return;
    mech_.clock.correct(w.at - w.pairs * 1'000'000 / cdSampleRate, now);
    ++corrections_;
}

void BusDrive::settle(std::int64_t now)
{
    if (mech_.motion != Motion::playing || mech_.clock.playedAt(now) < 0)
        return;
    const std::int64_t at = mech_.from + mech_.clock.framesAt(now);
    if (at >= mech_.end) {
        // The end of a play leaves the drive holding on its last frame.
        mech_.motion = Motion::holding;
        mech_.leadInPlay = false;
        mech_.at = std::max(mech_.from, mech_.end - 1);
    }
}

std::int32_t BusDrive::position(std::int64_t now)
{
    listen(now);
    settle(now);
    return headAt(now).at;
}

BusDrive::Head BusDrive::headAt(std::int64_t t) const
{
    if (mech_.motion != Motion::playing)
        return {mech_.at, false};
    if (mech_.clock.playedAt(t) < 0)
        return {mech_.leadInPlay ? -1 : mech_.from, false};
    const std::int64_t at = mech_.from + mech_.clock.framesAt(t);
    if (at >= mech_.end)
        return {std::max(mech_.from, mech_.end - 1), false};  // the end of the play: holding
    return {static_cast<std::int32_t>(at), true};
}

std::int32_t BusDrive::restPosition() const
{
    const DiscLayout* disc = layout();
    return disc && !disc->tracks.empty() ? disc->tracks.front().start : standardPregap;
}

void BusDrive::comeToRest(std::int64_t now, std::int64_t notReadyFor, std::int64_t busyFor)
{
    ++generation_;
    mech_.motion = Motion::stopped;
    mech_.leadInPlay = false;
    mech_.at = restPosition();
    lockDoor(false);
    mech_.channel = AudioChannel::stereo;
    mech_.driveMode = 0;
    mech_.notReadyUntil = now + notReadyFor;
    mech_.busyUntil = now + busyFor;
}

DriveStatus BusDrive::status(std::int64_t now)
{
    listen(now);
    if (!mech_.disc)
        return DriveStatus::noDisc;
    if (now < mech_.notReadyUntil || now < faults_.notReadyUntil)
        return DriveStatus::notReady;
    const DiscLayout& disc = mech_.disc->layout();
    if (!disc.readable || faults_.badDisc)
        return DriveStatus::discError;
    settle(now);
    switch (mech_.motion) {
    case Motion::playing: return DriveStatus::playing;
    case Motion::holding: return DriveStatus::holding;
    case Motion::stoppedByCommand: return DriveStatus::stoppedByCommand;
    case Motion::stopped: break;
    }
    return disc.hasAudio() ? DriveStatus::stopped : DriveStatus::noAudio;
}

std::array<std::uint8_t, 10> BusDrive::subQ(std::int64_t now)
{
    listen(now);
    settle(now);
    return subQAt(now);
}

std::int64_t BusDrive::leadInFrames(std::int64_t t) const
{
    const std::int64_t played = mech_.clock.playedAt(t) + leadInPlay;
    return played < 0 ? 0 : played * framesPerSecond / 1'000'000;
}

std::array<std::uint8_t, 10> BusDrive::subQAt(std::int64_t now, bool position) const
{
    std::array<std::uint8_t, 10> q{};
    const DiscLayout* disc = layout();
    if (!disc || !disc->readable || !disc->hasAudio())
        return q;  // no valid record
    const Head head = headAt(now);
    const std::int32_t at = head.at;
    const bool moving = head.moving;

    if (at < 0) {
        // The lead-in: its table-of-contents entries in turn, each a few times.
        const int entries = static_cast<int>(disc->tracks.size()) + 3;
        const std::int64_t running = moving || mech_.leadInPlay ? leadInFrames(now) : 0;
        const int entry = static_cast<int>(running / leadInRepeats % entries);
        const int trackCount = static_cast<int>(disc->tracks.size());
        const DiscTrack& about = entry < trackCount ? disc->tracks[static_cast<std::size_t>(entry)]
                                                    : (entry == trackCount ? disc->tracks.front() : disc->tracks.back());
        q[0] = static_cast<std::uint8_t>((about.control << 4) | 1);
        q[1] = 0;
        putMsf(&q[3], static_cast<std::int32_t>(running));
        if (entry < trackCount) {
            q[2] = bcd(about.number);
            putMsf(&q[7], about.start);
        } else if (entry == trackCount) {
            q[2] = pointFirstTrack;
            q[7] = bcd(disc->firstTrack());
        } else if (entry == trackCount + 1) {
            q[2] = pointLastTrack;
            q[7] = bcd(disc->lastTrack());
        } else {
            q[2] = pointLeadOut;
            putMsf(&q[7], disc->leadOut);
        }
        return q;
    }

    const DiscTrack& track = disc->trackAt(at);
    if (moving && !position && at % otherAdrEvery == otherAdrEvery - 1) {
        // A catalogue-number record (ADR 2): no catalogue, just the frame.
        q[0] = static_cast<std::uint8_t>((track.control << 4) | 2);
        q[9] = bcd(at % framesPerSecond);
        return q;
    }
    q[0] = static_cast<std::uint8_t>((track.control << 4) | 1);
    if (at >= disc->leadOut) {
        q[1] = 0xAA;
        q[2] = 1;
        putMsf(&q[3], at - disc->leadOut);
    } else if (at < track.start) {
        // The pre-gap counts down to the track's start.
        q[1] = bcd(track.number);
        q[2] = 0;
        putMsf(&q[3], track.start - at);
    } else {
        q[1] = bcd(track.number);
        q[2] = bcd(track.indexAt(at));
        putMsf(&q[3], at - track.start);
    }
    putMsf(&q[7], at);
    return q;
}

BusDrive::AudioProgram BusDrive::audioProgram() const
{
    AudioProgram p;
    p.playing = playing();
    p.disc = mech_.disc;
    p.from = mech_.from;
    p.end = mech_.end;
    p.playSince = mech_.playSince;
    p.clock = mech_.clock;
    p.channel = mech_.channel;
    p.play = plays_;
    p.pausedAt = mech_.pausedAt;
    p.generation = generation_;
    return p;
}

// ------------------------------------------------------------------ events

void BusDrive::notice(const std::string& sentence)
{
    if (std::find(notices_.begin(), notices_.end(), sentence) == notices_.end())
        notices_.push_back(sentence);
}

void BusDrive::startWith(std::shared_ptr<const Media> disc, bool powered)
{
    if (disc)
        for (const std::string& n : disc->notices())
            notice(n);
    mech_ = Mechanism{};
    ++generation_;
    mech_.disc = std::move(disc);
    mech_.at = restPosition();
    faults_ = Faults{};
    told_ = Told{};
    link_ = Link{};
    command_ = Command{};
    powered_ = powered;
    updateResponsive();
}

void BusDrive::insert(std::shared_ptr<const Media> disc, std::int64_t now)
{
    if (takesDisc())
        discChanged(std::move(disc), now);
}

void BusDrive::discChanged(std::shared_ptr<const Media> disc, std::int64_t now)
{
    if (disc)
        for (const std::string& n : disc->notices())
            notice(n);
    settle(now);
    ++generation_;
    mech_.disc.reset();
    mech_.tray = std::move(disc);
    faults_.badDisc = false;
    mech_.motion = Motion::stopped;
    mech_.leadInPlay = false;
    // The CDR1503S kind (type 3) keeps a disc out until it is told to load it.
    if (type_ != 3) {
        mech_.disc = std::move(mech_.tray);
        mech_.tray.reset();
        mech_.at = restPosition();
        mech_.notReadyUntil = now + insertNotReady;
    }
}

void BusDrive::ejectButton(std::int64_t now)
{
    if (powered_)
        ejectDisc(now);
}

void BusDrive::power(bool on, std::int64_t now)
{
    if (on == powered_)
        return;
    powered_ = on;
    link_ = Link{};
    command_ = Command{};
    told_ = Told{};
    faults_.silent = false;
    faults_.silentAt = -1;
    faults_.shortNext = false;
    faults_.noise = false;
    updateResponsive();
    // It comes up stopped and ready with its disc, the head at rest.
    comeToRest(now, 0, 0);
}

bool BusDrive::fault(const std::string& kind, const std::string& argument, std::int64_t now)
{
    auto number = [&](int base, long& out) {
        if (argument.empty())
            return false;
        char* end = nullptr;
        out = std::strtol(argument.c_str(), &end, base);
        return end && *end == '\0' && out >= 0;
    };
    long n = 0;
    if (kind == "silent") {
        faults_.silent = true;
        link_.sendAck = false;
        link_.receiveStrobe = false;
    } else if (kind == "silent-at" && number(16, n) && n <= 0xFF) {
        faults_.silentAt = static_cast<int>(n);
    } else if (kind == "short") {
        faults_.shortNext = true;
    } else if (kind == "noise") {
        faults_.noise = true;
    } else if (kind == "bad-disc") {
        faults_.badDisc = true;
    } else if (kind == "not-ready" && !argument.empty()) {
        char* end = nullptr;
        const double seconds = std::strtod(argument.c_str(), &end);
        if (!end || *end != '\0' || !(seconds >= 0) || seconds > longestNotReady)
            return false;
        faults_.notReadyUntil = now + static_cast<std::int64_t>(seconds * 1e6);
    } else if ((kind == "laser-low" || kind == "laser-stopped") && number(10, n) && n <= 80) {
        faults_.laserWindow = 80;
        (kind == "laser-low" ? faults_.laserLow : faults_.laserStopped) = static_cast<int>(n);
    } else if (kind == "none") {
        faults_ = Faults{};
    } else {
        return false;
    }
    updateResponsive();
    return true;
}

}  // namespace zemo
