#include "emulator/audio_feed.h"

#include <algorithm>
#include <array>

namespace zemo {

namespace {

constexpr std::int64_t pairsPerSector = samplesPerSector / 2;

// A device at rest starts on this much silence, and the play's frames are
// placed on its time line once its delay has been read: the first frame then
// sounds when the drive's busy time ends, not a buffer early.
constexpr std::int64_t primePairs = cdSampleRate * 60 / 1000;
constexpr std::int64_t placeMarginPairs = cdSampleRate * 100 / 1000;
constexpr std::int64_t measureAfter = 20'000;
// A device whose first reading of a play has not come yet is asked again
// this often, for so long before its sound is placed by the clock instead.
constexpr std::int64_t measureAgain = 5'000;
constexpr std::int64_t measureLimit = 200'000;
// The shortest wait between turns.
constexpr std::int64_t shortestTurn = 5'000;

class MediaLock {
public:
    explicit MediaLock(std::mutex* m) : m_(m)
    {
        if (m_)
            m_->lock();
    }
    ~MediaLock()
    {
        if (m_)
            m_->unlock();
    }
    MediaLock(const MediaLock&) = delete;
    MediaLock& operator=(const MediaLock&) = delete;

private:
    std::mutex* m_;
};

}  // namespace

namespace {

// Of `count` programs, the playing one whose play started last; -1 for none.
template <class ProgramOf>
int lastStarted(std::size_t count, ProgramOf programOf)
{
    int heard = -1;
    std::int64_t since = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const BusDrive::AudioProgram& p = programOf(i);
        if (p.playing && (heard < 0 || p.playSince > since)) {
            heard = static_cast<int>(i);
            since = p.playSince;
        }
    }
    return heard;
}

}  // namespace

int driveHeard(std::span<const BusDrive::AudioProgram> programs)
{
    return lastStarted(programs.size(), [&](std::size_t i) -> const BusDrive::AudioProgram& { return programs[i]; });
}

int driveHeard(std::span<BusDrive> drives)
{
    return lastStarted(drives.size(), [&](std::size_t i) { return drives[i].audioProgram(); });
}

// ------------------------------------------------------------------ file

FileFeed::FileFeed(std::unique_ptr<AudioSink> sink, std::mutex* media) : sink_(std::move(sink)), media_(media) {}

std::int64_t FileFeed::pump(std::span<BusDrive> drives, std::int64_t now)
{
    if (drive_ >= 0) {
        // A pause holds at the sector boundary nearest to what was heard: the
        // file has every sector before it, so that the release goes on from
        // the next without a gap.
        const BusDrive::AudioProgram held = drives[static_cast<std::size_t>(drive_)].audioProgram();
        if (held.play == play_ && !held.playing && held.pausedAt >= 0)
            sectors(held, std::min(held.pausedAt, held.end));
    }
    const int heard = driveHeard(drives);
    if (heard < 0) {
        drive_ = -1;
        return now + sectorMicros;
    }
    const BusDrive::AudioProgram p = drives[static_cast<std::size_t>(heard)].audioProgram();
    if (heard != drive_ || p.play != play_) {
        // A new play: from its first frame on, whenever it is first seen.
        drive_ = heard;
        play_ = p.play;
        next_ = p.from;
        playStarts_ = true;
    }
    const std::int64_t passed = p.clock.framesAt(now);
    sectors(p, static_cast<std::int32_t>(std::min<std::int64_t>(p.from + passed, p.end)));
    if (next_ >= p.end)
        return now + sectorMicros;
    return p.clock.momentOfFrames(next_ - p.from + 1);
}

void FileFeed::sectors(const BusDrive::AudioProgram& p, std::int32_t upTo)
{
    std::array<std::int16_t, samplesPerSector> sector{};
    for (; next_ < upTo; ++next_) {
        if (playStarts_) {
            // A file's time line: a play's sectors back to back from where it
            // started sounding, silence between plays.
            playStarts_ = false;
            const std::int64_t sounds = p.clock.momentOf(0);
            if (!started_) {
                started_ = true;
                origin_ = sounds;
            }
            silence(pairAt(sounds) - written_);
        }
        {
            const MediaLock held(media_);
            p.disc->readAudio(next_, sector);
        }
        mixChannel(sector, p.channel);
        emit(sector);
    }
}

void FileFeed::emit(std::span<const std::int16_t> samples)
{
    written_ += static_cast<std::int64_t>(samples.size() / 2);
    sink_->play(samples);
}

void FileFeed::silence(std::int64_t pairs)
{
    static constexpr std::array<std::int16_t, 2 * 4096> quiet{};
    while (pairs > 0) {
        const std::int64_t n = std::min<std::int64_t>(pairs, static_cast<std::int64_t>(quiet.size() / 2));
        emit(std::span<const std::int16_t>(quiet.data(), static_cast<std::size_t>(n) * 2));
        pairs -= n;
    }
}

void FileFeed::finish(std::span<BusDrive> drives, std::int64_t now)
{
    pump(drives, now);
    if (started_)
        silence(pairAt(now) - written_);
}

// ------------------------------------------------------------------ device

DeviceFeed::DeviceFeed(std::unique_ptr<SoundDevice> device, MachineClock& clock, std::mutex* media)
    : device_(std::move(device)), clock_(clock), media_(media)
{
}

DeviceFeed::Look DeviceFeed::look(std::span<const BusDrive::AudioProgram> programs)
{
    Look l;
    l.drive = driveHeard(programs);
    if (l.drive >= 0) {
        l.program = programs[static_cast<std::size_t>(l.drive)];
        l.generation = l.program.generation;
    }
    return l;
}

DeviceFeed::Look DeviceFeed::look(std::span<BusDrive> drives)
{
    std::vector<BusDrive::AudioProgram> programs;
    programs.reserve(drives.size());
    for (const BusDrive& d : drives)
        programs.push_back(d.audioProgram());
    return look(programs);
}

void DeviceFeed::restart()
{
    running_ = false;
    handed_ = 0;
    measuredOnce_ = false;
    placed_ = false;
    next_ = 0;
    origin_ = 0;
}

void DeviceFeed::hand(std::span<const std::int16_t> samples)
{
    if (samples.empty())
        return;
    device_->write(samples);
    if (!running_) {
        running_ = true;
        startedAt_ = clock_.nowMicros();
    }
    handed_ += static_cast<std::int64_t>(samples.size() / 2);
}

void DeviceFeed::silence(std::int64_t pairs)
{
    if (pairs <= 0)
        return;
    out_.assign(static_cast<std::size_t>(pairs) * 2, 0);
    hand(out_);
}

void DeviceFeed::frames(const BusDrive::AudioProgram& p, std::int32_t count)
{
    out_.resize(static_cast<std::size_t>(count) * samplesPerSector);
    {
        const MediaLock held(media_);
        for (std::int32_t i = 0; i < count; ++i)
            p.disc->readAudio(next_ + i, std::span<std::int16_t, samplesPerSector>(
                                             out_.data() + static_cast<std::size_t>(i) * samplesPerSector,
                                             samplesPerSector));
    }
    mixChannel(out_, p.channel);
    next_ += count;
    hand(out_);
}

std::int64_t DeviceFeed::heardNow(bool& measured)
{
    measured = false;
    if (!running_)
        return 0;  // the first pair handed over sounds as the device starts
    const std::optional<std::int64_t> delay = device_->delayPairs();
    const std::int64_t now = clock_.nowMicros();
    if (delay) {
        measured = true;
        measuredOnce_ = true;
        measuredHeard_ = handed_ - *delay;
        measuredAt_ = now;
        return measuredHeard_;
    }
    // The device cannot tell: carried on by the clock.
    if (measuredOnce_)
        return measuredHeard_ + pairsIn(now - measuredAt_);
    return pairsIn(now - startedAt_);
}

std::int64_t DeviceFeed::work(const Look& look)
{
    heard_.valid = false;
    SoundDevice& device = *device_;
    std::int64_t now = clock_.nowMicros();
    if (!device.ready()) {
        // Gone (its server restarted, say): the drive plays on by the clock,
        // and a device that comes back starts afresh at the drive's position.
        restart();
        drive_ = -1;
        if (now < retryAt_)
            return retryAt_;
        if (!device.reopen()) {
            retryAt_ = now + reopenEvery;
            return retryAt_;
        }
    }
    if (look.drive < 0 || !look.program.playing) {
        // Holding, stopped, no disc: the device rests, and so does its feeder.
        if (running_)
            device.stop();
        restart();
        drive_ = -1;
        return never;
    }
    const BusDrive::AudioProgram& p = look.program;
    if (look.drive != drive_ || p.play != play_ || look.generation != generation_) {
        // Another play (a seek, a skip) or the same one changed (its channel):
        // what the device holds is dropped at once.
        if (running_)
            device.stop();
        restart();
        drive_ = look.drive;
        play_ = p.play;
        generation_ = look.generation;
    }
    if (placed_ && next_ >= p.end && !running_)
        return never;  // played out: the drive comes to rest by itself

    const bool primed = running_;
    bool measured = false;
    const std::int64_t heard = heardNow(measured);
    if (!device.ready())
        return clock_.nowMicros();
    now = clock_.nowMicros();
    const std::int64_t room = device.bufferPairs() - std::max<std::int64_t>(handed_ - heard, 0);

    if (!placed_) {
        // Where the drive's clock puts the play's first frame on the time line.
        std::int64_t firstAt = heard - pairsIn(p.clock.playedAt(now));
        std::int32_t first = p.from;
        if (firstAt < handed_) {
            // Its time has passed (the device came back, the channel changed):
            // on from the frame due as the sound resumes.
            const std::int64_t late = (handed_ - firstAt + pairsPerSector - 1) / pairsPerSector;
            first = static_cast<std::int32_t>(std::min<std::int64_t>(p.from + late, p.end));
            firstAt += (first - p.from) * pairsPerSector;
        }
        const std::int64_t quiet = firstAt - handed_;
        if (first >= p.end) {
            placed_ = true;
            next_ = p.end;
            origin_ = firstAt - (first - p.from) * pairsPerSector;
        } else if (!primed) {
            silence(std::clamp(quiet - placeMarginPairs, std::min(primePairs, room), std::max<std::int64_t>(room, 0)));
            return clock_.nowMicros() + measureAfter;
        } else if (!measuredOnce_ && now - startedAt_ < measureLimit) {
            return now + measureAgain;
        } else if (quiet > room) {
            silence(room);
        } else {
            silence(quiet);
            placed_ = true;
            next_ = first;
            origin_ = firstAt - (first - p.from) * pairsPerSector;
        }
    }
    if (placed_) {
        if (measured)
            heard_ = {true, drive_, play_, heard - origin_, now};
        const std::int64_t space = device.bufferPairs() - (handed_ - heard);
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(space / pairsPerSector, p.end - next_));
        if (count > 0)
            frames(p, count);
        if (next_ >= p.end) {
            // The last frame is handed over: the device rests once it has been heard.
            const std::int64_t endAt = origin_ + (p.end - p.from) * pairsPerSector;
            if (heard >= endAt) {
                if (running_)
                    device.stop();
                running_ = false;
                return never;
            }
            return now + microsOf(endAt - heard) + 1'000;
        }
    }
    // Refilled once about half of what it holds has been heard.
    const std::int64_t ahead = handed_ - heard;
    return now + std::max(microsOf(ahead - device.bufferPairs() / 2), shortestTurn);
}

void DeviceFeed::tell(std::span<BusDrive> drives)
{
    if (!heard_.valid || heard_.drive < 0 || static_cast<std::size_t>(heard_.drive) >= drives.size())
        return;
    drives[static_cast<std::size_t>(heard_.drive)].hear(heard_.play, heard_.pairs, heard_.at);
    heard_.valid = false;
}

}  // namespace zemo
