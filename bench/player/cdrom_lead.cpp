/*
 * Reads an image's sectors through the CD drive's path at the pace of real playback, discards the
 * sound, and turns the drive's own counters into seconds of read-ahead.
 */
#include "cdrom_lead.h"

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "emulator/cdrom/cdrom.h"
#include "emulator/media.h"

CdromLead measureCdromLead(const std::string& image, double seconds)
{
    using namespace zemo;
    // Each early return leaves `opened` false, which measureDrivePath takes as a measurement that
    // did not run.
    CdromLead out;
    std::shared_ptr<const Media> disc;
    try {
        disc = openDisc("cdrom:" + image);
    } catch (const MachineError&) {
        return out;
    }
    const auto drive = std::dynamic_pointer_cast<CdromDrive>(disc->tray());
    if (!drive || disc->layout().tracks.empty())
        return out;
    out.opened = true;
    drive->soundLive(true);
    const std::int32_t from = disc->layout().tracks.front().start;
    // The emulated drive's play starts the read half a second before its first sector sounds.
    drive->playFrom(from);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::array<std::int16_t, samplesPerSector> sector{};
    const auto start = std::chrono::steady_clock::now();
    const auto frames = static_cast<std::int32_t>(seconds * framesPerSecond);
    for (std::int32_t k = 0; k < frames && from + k < disc->layout().leadOut; ++k) {
        // Each deadline counts from `start`, not from the last wake-up, so oversleeping never adds
        // up: sector 75 is due at exactly 1,000,000 µs. The LL matters, as the product passes 32
        // bits from k = 2148, under 29 seconds in.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * k / framesPerSecond));
        disc->readAudio(from + k, sector);
    }
    const CdromDrive::Counts c = drive->counts();
    out.leastSeconds = static_cast<double>(c.leastLead) / framesPerSecond;
    // Lead is summed in sectors, so 300 over 2 requests gives 150, or 2 s; with no requests the
    // mean stays 0.
    out.meanSeconds = c.asked > 0 ? static_cast<double>(c.lead) / static_cast<double>(c.asked) / framesPerSecond : 0;
    out.late = static_cast<long>(c.late);
    out.failed = static_cast<long>(c.failed);
    return out;
}
