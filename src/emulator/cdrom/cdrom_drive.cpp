// The drive's own thread: it looks a few times a second whether the disc
// changed, moves the tray and the door when asked, and reads the sound ahead
// of the sink through libcdio-paranoia, into a window past the last sector
// asked for; then it sleeps until the sink has used a second of it.

#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "emulator/cdrom/cdrom.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto lookPeriod = std::chrono::milliseconds(1000 / CdromDrive::looksPerSecond);
// At start a disc still spinning up is waited for this many looks (ten seconds).
constexpr int spinUpLooks = 10 * CdromDrive::looksPerSecond;
// The speed asked of the drive: quiet, and still far ahead of the sound.
constexpr int readSpeed = 8;
// The ring holds the window, what is kept behind, and a second to spare.
constexpr std::size_t ringSectors = CdromDrive::readAhead + CdromDrive::keptBehind + CdromDrive::refill;

// What the drive itself has given of each sector since the last seek.
// Paranoia hands back a stretch it gave up on as silence, good sectors
// beside a scratch with it (the drive's reads of several sectors fail
// whole): a silent sector that no read gave as silence failed, and so did
// one with sound that no read gave at all.
struct ReadTracker {
    static constexpr std::uint8_t sound = 1;    // a read gave it with sound
    static constexpr std::uint8_t silent = 2;   // a read gave it as silence
    CdromDevice::AudioRead read = nullptr;
    CdromDevice* device = nullptr;
    std::vector<std::uint8_t> given;  // by sector (LSN)
};

bool allZero(const void* bytes, std::size_t size)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    return std::all_of(b, b + size, [](unsigned char c) { return c == 0; });
}
thread_local ReadTracker* tracking = nullptr;

long trackedRead(cdrom_drive_t* d, void* buffer, lsn_t begin, long sectors)
{
    ReadTracker* t = tracking;
    if (!t || !t->read || !t->device)
        return -1;
    const long got = t->device->readAudio(t->read, d, buffer, begin, sectors);
    constexpr std::size_t sectorBytes = samplesPerSector * 2;
    // Paranoia also reads with no buffer, to move the drive's cache along.
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (long k = 0; bytes && k < std::min(got, sectors); ++k) {
        const long s = begin + k;
        const unsigned char* sector = bytes + static_cast<std::size_t>(k) * sectorBytes;
        if (s >= 0 && static_cast<std::size_t>(s) < t->given.size())
            t->given[static_cast<std::size_t>(s)] |= allZero(sector, sectorBytes) ? ReadTracker::silent : ReadTracker::sound;
    }
    return got;
}

void noProgress(long, paranoia_cb_mode_t) {}

// The same disc, as far as a drive can tell: its table and its names.
bool sameDisc(const CdromDisc& a, const CdromDisc& b)
{
    const auto sameTrack = [](const DiscTrack& x, const DiscTrack& y) {
        return x.number == y.number && x.indexZero == y.indexZero && x.start == y.start && x.control == y.control;
    };
    const auto sameNames = [](const TrackNames& x, const TrackNames& y) {
        return x.number == y.number && x.title == y.title && x.performer == y.performer;
    };
    const DiscLayout& p = a.layout;
    const DiscLayout& q = b.layout;
    return p.readable == q.readable && p.leadOut == q.leadOut &&
           std::equal(p.tracks.begin(), p.tracks.end(), q.tracks.begin(), q.tracks.end(), sameTrack) &&
           a.names.title == b.names.title && a.names.performer == b.names.performer &&
           a.names.catalogue == b.names.catalogue &&
           std::equal(a.names.tracks.begin(), a.names.tracks.end(), b.names.tracks.begin(), b.names.tracks.end(),
                      sameNames) &&
           a.audio == b.audio;
}

bool silence(std::span<std::int16_t, samplesPerSector> samples)
{
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
    return false;
}

}  // namespace

struct CdromDrive::Disc {
    std::uint64_t id = 0;
    CdromDisc disc;
    // Frames from the first sound to the end of the last.
    std::int32_t from() const { return disc.audio.empty() ? 0 : disc.audio.front().first; }
    std::int32_t to() const { return disc.audio.empty() ? 0 : disc.audio.back().second; }
    bool inside(std::int32_t f) const { return f >= from() && f < to(); }
    bool sound(std::int32_t f) const
    {
        for (const auto& [a, b] : disc.audio)
            if (f >= a && f < b)
                return true;
        return false;
    }
};

struct CdromDrive::Paranoia {
    cdrom_drive_t* cdda = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    ReadTracker tracker;
    std::int32_t next = -1;  // the frame it gives next
};

namespace {

// A disc in the drive, as the emulated drive holds it.
class CdromMedium final : public Media {
public:
    CdromMedium(std::shared_ptr<CdromDrive> drive, std::uint64_t id, const CdromDisc& disc)
        : Media(disc.layout, disc.names), drive_(std::move(drive)), id_(id)
    {
    }
    bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        return drive_->read(id_, f, samples);
    }
    std::shared_ptr<MediaTray> tray() const override { return drive_; }

private:
    std::shared_ptr<CdromDrive> drive_;
    std::uint64_t id_;
};

}  // namespace

CdromDrive::CdromDrive(std::unique_ptr<CdromDevice> device)
    : name_(device->name()), files_(device->files()), device_(std::move(device)), ring_(ringSectors)
{
}

std::shared_ptr<CdromDrive> CdromDrive::start(std::unique_ptr<CdromDevice> device)
{
    std::shared_ptr<CdromDrive> drive(new CdromDrive(std::move(device)));
    drive->thread_ = std::thread([d = drive.get()] { d->run(); });
    // It starts, as every emulated drive does, with its disc spun up.
    for (int k = 0; k < spinUpLooks; ++k) {
        drive->settle();
        {
            std::lock_guard<std::mutex> held(drive->lock_);
            if (drive->lastTray_ != CdromDevice::Tray::notReady)
                break;
        }
        std::this_thread::sleep_for(lookPeriod);
    }
    return drive;
}

CdromDrive::~CdromDrive()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
    if (thread_.joinable())
        thread_.join();
    dropDisc();
    // The door is never left locked behind the program.
    if (locked_)
        device_->lockDoor(false);
}

// ------------------------------------------------------------------ the tray, for the emulated drive

// The emulated drive's own eject: its disc leaves at once, as the emulated
// drive lets it go, and the tray moves after; so what the emulated drive
// holds follows its commands in the machine's time, not the real drive's.
void CdromDrive::open()
{
    std::lock_guard<std::mutex> held(lock_);
    doorMoves_.push_back(DoorMove::open);
    if (disc_) {
        outDisc_ = disc_;
        take(nullptr);
    }
    work_.notify_one();
}

// Its load: the disc that comes in, if it is the one that went out, is the
// disc the emulated drive has taken back in, and no change.
void CdromDrive::close()
{
    std::lock_guard<std::mutex> held(lock_);
    doorMoves_.push_back(DoorMove::close);
    backOnClose_ = outDisc_ != nullptr;
    work_.notify_one();
}

void CdromDrive::lock(bool locked)
{
    std::lock_guard<std::mutex> held(lock_);
    lockWanted_ = locked;
    work_.notify_one();
}

void CdromDrive::playFrom(std::int32_t f)
{
    std::lock_guard<std::mutex> held(lock_);
    if (!disc_ || !disc_->disc.layout.readable || disc_->disc.audio.empty() || f >= disc_->to())
        return;
    f = std::max(f, disc_->from());
    reading_ = true;
    asked_ = f;
    // A play from more than a second past what is read seeks there.
    if (!placed_ || f < bufferStart_ || f > bufferEnd_ + refill)
        moveTo(f);
    bufferStart_ = std::max(bufferStart_, std::min(f - keptBehind, bufferEnd_));
    work_.notify_one();
}

void CdromDrive::soundLive(bool live)
{
    std::lock_guard<std::mutex> held(lock_);
    live_ = live;
}

MediaTray::Holding CdromDrive::holding()
{
    std::lock_guard<std::mutex> held(lock_);
    Holding h;
    h.change = change_;
    if (disc_) {
        std::shared_ptr<const Media> medium = medium_.lock();
        if (!medium) {
            auto made = std::make_shared<CdromMedium>(shared_from_this(), disc_->id, disc_->disc);
            made->setInputFiles(files_);
            medium = made;
            medium_ = medium;
        }
        h.disc = std::move(medium);
    }
    return h;
}

std::string CdromDrive::notice() const
{
    std::lock_guard<std::mutex> held(lock_);
    std::string s;
    if (counts_.failed > 0)
        s = quotedName(name_) + ": " + std::to_string(counts_.failed) +
            (counts_.failed == 1 ? " sector" : " sectors") + " could not be read and played as silence";
    if (counts_.late > 0)
        s += (s.empty() ? quotedName(name_) + ": " : "; ") + std::to_string(counts_.late) +
             (counts_.late == 1 ? " sector" : " sectors") + " came too late for the sound and played as silence";
    return s;
}

// ------------------------------------------------------------------ the sound, for the disc's medium

bool CdromDrive::read(std::uint64_t disc, std::int32_t f, std::span<std::int16_t, samplesPerSector> samples)
{
    std::unique_lock<std::mutex> held(lock_);
    const std::shared_ptr<const Disc> d = disc_;
    if (!d || d->id != disc || !d->disc.layout.readable || !d->inside(f))
        return silence(samples);
    ++counts_.asked;
    reading_ = true;
    asked_ = f;
    // What lies far behind need not be kept.
    bufferStart_ = std::max(bufferStart_, std::min(f - keptBehind, bufferEnd_));
    while (!placed_ || f < bufferStart_ || f >= bufferEnd_) {
        // Far from what is read, it seeks; nearer, it reads on to it (live, a
        // drive slow to start is not sent back to seek again).
        if (!placed_ || f < bufferStart_ || f >= bufferEnd_ + readAhead)
            moveTo(f);
        work_.notify_one();
        if (live_ || stopping_) {
            ++counts_.late;
            return silence(samples);
        }
        // Not live (a file, headless): what is heard must not depend on
        // how fast the drive reads, so the sector is waited for.
        ready_.wait(held);
        if (disc_ != d)
            return silence(samples);
        reading_ = true;
        asked_ = f;
    }
    const std::int32_t lead = bufferEnd_ - 1 - f;
    counts_.lead += lead;
    if (f >= steadyFrom_ && (counts_.leastLead < 0 || lead < counts_.leastLead))
        counts_.leastLead = lead;
    const Slot& slot = ring_[static_cast<std::size_t>(f) % ring_.size()];
    const bool sound = !slot.failed && d->sound(f);
    if (sound)
        std::copy(slot.samples.begin(), slot.samples.end(), samples.begin());
    else
        silence(samples);
    if (resting_ && wantsReading())
        work_.notify_one();
    return sound;
}

void CdromDrive::moveTo(std::int32_t f)
{
    placed_ = true;
    bufferStart_ = f;
    bufferEnd_ = f;
    seekWanted_ = true;
    filling_ = true;
    ++epoch_;
    steadyFrom_ = f + framesPerSecond;
}

bool CdromDrive::wantsReading() const
{
    if (!reading_ || !disc_ || !disc_->disc.layout.readable || bufferEnd_ >= disc_->to() ||
        static_cast<std::size_t>(bufferEnd_ - bufferStart_) >= ring_.size())
        return false;
    const std::int32_t room = asked_ + readAhead - bufferEnd_;
    return filling_ ? room > 0 : room >= refill;
}

bool CdromDrive::doorWork() const { return !doorMoves_.empty() || lockWanted_ != locked_; }

// ------------------------------------------------------------------ the drive's thread

void CdromDrive::run()
{
    std::unique_lock<std::mutex> held(lock_);
    Clock::time_point nextLook = Clock::now();
    while (!stopping_) {
        if (doorWork()) {
            DoorMove move = DoorMove::none;
            if (!doorMoves_.empty()) {
                move = doorMoves_.front();
                doorMoves_.pop_front();
            }
            const bool lockWanted = lockWanted_;
            held.unlock();
            moveDoor(move, lockWanted);
            held.lock();
            continue;
        }
        if (lookNow_ || Clock::now() >= nextLook) {
            lookNow_ = false;
            held.unlock();
            look();
            held.lock();
            ++looks_;
            nextLook = Clock::now() + lookPeriod;
            continue;
        }
        if (wantsReading()) {
            filling_ = true;
            readOne(held);
            continue;
        }
        filling_ = false;
        resting_ = true;
        rests_.notify_all();
        work_.wait_until(held, nextLook, [this] { return stopping_ || doorWork() || lookNow_ || wantsReading(); });
        resting_ = false;
    }
    rests_.notify_all();
}

void CdromDrive::look()
{
    using Tray = CdromDevice::Tray;
    const Tray tray = device_->tray();
    const bool changed = handle_ && device_->mediaChanged(handle_);
    {
        std::lock_guard<std::mutex> held(lock_);
        lastTray_ = tray;
    }
    if (tray != Tray::disc) {
        // Out, or another disc spinning up; the same one spinning up again
        // after a rest is still in.
        if (present_ && (tray != Tray::notReady || changed)) {
            dropDisc();
            present_ = false;
            std::lock_guard<std::mutex> held(lock_);
            if (disc_)
                take(nullptr);
        }
        return;
    }
    if (present_ && !changed) {
        // Shut again on the disc it was to eject (its load came before the
        // tray had moved): the emulated drive has it back.
        std::lock_guard<std::mutex> held(lock_);
        if (!disc_ && outDisc_ && std::exchange(backOnClose_, false))
            disc_ = std::exchange(outDisc_, nullptr);
        return;
    }
    dropDisc();
    present_ = true;
    CdromDisc disc = readCdromDisc(openHandle() ? handle_ : nullptr);
    // The change is seen.
    if (handle_)
        device_->mediaChanged(handle_);
    std::lock_guard<std::mutex> held(lock_);
    const std::shared_ptr<const Disc> out = std::exchange(outDisc_, nullptr);
    if (std::exchange(backOnClose_, false) && out && sameDisc(out->disc, disc)) {
        disc_ = out;
        return;
    }
    auto d = std::make_shared<Disc>();
    d->id = nextDisc_++;
    d->disc = std::move(disc);
    take(std::move(d));
}

void CdromDrive::moveDoor(DoorMove move, bool lockWanted)
{
    using Tray = CdromDevice::Tray;
    // The kernel lets a drive's one opener alone unlock or eject it.
    dropDisc();
    bool locked = false;
    {
        std::lock_guard<std::mutex> held(lock_);
        locked = locked_;
    }
    if (lockWanted != locked) {
        device_->lockDoor(lockWanted);
        std::lock_guard<std::mutex> held(lock_);
        locked_ = lockWanted;
    }
    const Tray tray = device_->tray();
    if (move == DoorMove::open) {
        const bool stays = (tray == Tray::disc || tray == Tray::notReady) && !device_->eject();
        std::lock_guard<std::mutex> held(lock_);
        if (stays && present_ && outDisc_ && !disc_) {
            // The tray did not open: the disc is still there, and goes back
            // into the emulated drive, which had let it go.
            take(std::exchange(outDisc_, nullptr));
        } else {
            present_ = false;
        }
    }
    if (move == DoorMove::close && tray == Tray::open)
        device_->closeTray();
    // A disc still in is watched for a change through a handle on it.
    if (present_)
        openHandle();
    std::lock_guard<std::mutex> held(lock_);
    if (move != DoorMove::none)
        lookNow_ = true;
}

void CdromDrive::take(std::shared_ptr<const Disc> disc)
{
    ++change_;
    disc_ = std::move(disc);
    medium_.reset();
    // Nothing is read of a new disc until it is asked for.
    reading_ = false;
    asked_ = 0;
    moveTo(0);
    placed_ = false;
    ready_.notify_all();
}

bool CdromDrive::openHandle()
{
    if (!handle_)
        handle_ = device_->openDisc();
    return handle_ != nullptr;
}

void CdromDrive::dropDisc()
{
    stopParanoia();
    if (handle_) {
        device_->closeDisc(handle_);
        handle_ = nullptr;
    }
    paranoiaFailed_ = false;
}

bool CdromDrive::startParanoia()
{
    if (paranoia_)
        return true;
    if (paranoiaFailed_ || !present_ || !openHandle())
        return false;
    paranoiaFailed_ = true;
    cdrom_drive_t* cdda = cdio_cddap_identify_cdio(handle_, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!cdda)
        return false;
    // Audio comes little-endian from every drive of this kind; paranoia's
    // guess from the sound itself can be wrong on a quiet track.
    cdda->bigendianp = 0;
    if (cdio_cddap_open(cdda) != 0) {
        cdio_cddap_close_no_free_cdio(cdda);
        return false;
    }
    cdio_cddap_speed_set(cdda, readSpeed);
    auto p = std::make_unique<Paranoia>();
    p->cdda = cdda;
    p->tracker.read = cdda->read_audio;
    p->tracker.device = device_.get();
    cdda->read_audio = trackedRead;
    p->paranoia = cdio_paranoia_init(cdda);
    if (!p->paranoia) {
        cdio_cddap_close_no_free_cdio(cdda);
        return false;
    }
    // Jitter and scratch correction, giving up on a sector after its retries.
    cdio_paranoia_modeset(p->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    std::int32_t sectors = 0;
    {
        std::lock_guard<std::mutex> held(lock_);
        sectors = disc_ ? disc_->disc.layout.leadOut : 0;
    }
    p->tracker.given.assign(static_cast<std::size_t>(std::max(sectors, 0)), 0);
    paranoia_ = std::move(p);
    paranoiaFailed_ = false;
    return true;
}

void CdromDrive::stopParanoia()
{
    if (!paranoia_)
        return;
    cdio_paranoia_free(paranoia_->paranoia);
    paranoia_->cdda->read_audio = paranoia_->tracker.read;
    cdio_cddap_close_no_free_cdio(paranoia_->cdda);
    paranoia_.reset();
}

void CdromDrive::readOne(std::unique_lock<std::mutex>& held)
{
    const std::shared_ptr<const Disc> disc = disc_;
    const std::int32_t f = bufferEnd_;
    const std::uint64_t epoch = epoch_;
    const bool seek = std::exchange(seekWanted_, false);
    held.unlock();

    Slot slot;
    const bool sound = disc->sound(f);
    if (sound) {
        slot.failed = true;
        if (startParanoia()) {
            Paranoia& p = *paranoia_;
            const lsn_t lsn = f - standardPregap;
            if (seek || p.next != f) {
                cdio_paranoia_seek(p.paranoia, lsn, SEEK_SET);
                std::fill(p.tracker.given.begin(), p.tracker.given.end(), std::uint8_t{0});
            }
            tracking = &p.tracker;
            const std::int16_t* data = cdio_paranoia_read_limited(p.paranoia, noProgress, retries);
            tracking = nullptr;
            p.next = f + 1;
            if (data && static_cast<std::size_t>(lsn) < p.tracker.given.size()) {
                const std::uint8_t given = p.tracker.given[static_cast<std::size_t>(lsn)];
                const bool quiet = allZero(data, samplesPerSector * 2);
                slot.failed = (given & (quiet ? ReadTracker::silent : ReadTracker::sound)) == 0;
                if (!slot.failed)
                    std::copy(data, data + samplesPerSector, slot.samples.begin());
            }
        }
    }

    held.lock();
    if (epoch != epoch_ || disc != disc_)
        return;  // moved meanwhile: read for nothing
    ring_[static_cast<std::size_t>(f) % ring_.size()] = slot;
    ++bufferEnd_;
    if (sound) {
        ++counts_.read;
        if (slot.failed)
            ++counts_.failed;
    }
    ready_.notify_all();
}

// ------------------------------------------------------------------ tests and the benchmark

void CdromDrive::settle()
{
    std::unique_lock<std::mutex> held(lock_);
    const std::uint64_t seen = looks_;
    lookNow_ = true;
    work_.notify_one();
    rests_.wait(held, [&] { return stopping_ || (looks_ > seen && resting_); });
}

CdromDrive::Counts CdromDrive::counts() const
{
    std::lock_guard<std::mutex> held(lock_);
    return counts_;
}

}  // namespace zemo
