#include "emulator/sinks/audio_feed.h"

#include <algorithm>
#include <array>

namespace zemo {

namespace {

std::int64_t framesIn(std::int64_t micros) { return micros * framesPerSecond / 1'000'000; }
// The first moment at which `frames` frames have passed.
std::int64_t timeOf(std::int64_t frames) { return (frames * 1'000'000 + framesPerSecond - 1) / framesPerSecond; }

}  // namespace

AudioFeed::AudioFeed(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)), realTime_(sink_->realTime())
{
    out_.reserve(samplesPerSector * (realTimeReadAhead + 8));
}

std::int64_t AudioFeed::pump(std::span<BusDrive> drives, std::int64_t now)
{
    const std::int64_t due = collect(drives, now);
    if (flush_)
        sink_->flush();
    if (!out_.empty())
        sink_->play(out_);
    if (realTime_)
        heard(drives, sink_->delayPairs());
    return due;
}

std::int64_t AudioFeed::collect(std::span<BusDrive> drives, std::int64_t now)
{
    out_.clear();
    flush_ = false;
    // The drive heard: of those playing, the one whose play started last.
    int heard = -1;
    BusDrive::AudioProgram p;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const BusDrive::AudioProgram q = drives[i].audioProgram();
        if (q.playing && (heard < 0 || q.playSince > p.playSince)) {
            heard = static_cast<int>(i);
            p = q;
        }
    }
    if (heard < 0) {
        if (drive_ >= 0 && realTime_)
            flush_ = drives[static_cast<std::size_t>(drive_)].audioGeneration() != generation_;
        drive_ = -1;
        return now + sectorMicros;
    }
    BusDrive& d = drives[static_cast<std::size_t>(heard)];
    // Frames that have sounded by now (a real-time sink: by the end of its read-ahead).
    const std::int64_t lead = realTime_ ? realTimeReadAhead * sectorMicros : 0;
    const std::int64_t passed = now + lead < p.playSince ? 0 : framesIn(now + lead - p.playSince);
    const std::int32_t position = static_cast<std::int32_t>(std::min<std::int64_t>(p.from + passed, p.end));
    const bool samePlay = heard == drive_ && p.playSince == playSince_ && p.from == from_;
    if (!samePlay) {
        // A new play: from its first frame on, whenever it is first seen; a
        // real-time sink drops what it held of the one before.
        flush_ = realTime_ && drive_ >= 0;
        next_ = p.from;
    } else if (d.audioGeneration() != generation_ && realTime_) {
        // The same play changed (its channel): a real-time sink drops its
        // read-ahead and goes on from the frame the drive is at. A file has
        // already been given everything up to the change.
        flush_ = true;
        const std::int64_t at = now < p.playSince ? 0 : framesIn(now - p.playSince);
        next_ = static_cast<std::int32_t>(std::min<std::int64_t>(p.from + at, p.end));
    }
    drive_ = heard;
    generation_ = d.audioGeneration();
    playSince_ = p.playSince;
    from_ = p.from;
    std::array<std::int16_t, samplesPerSector> sector{};
    for (; next_ < position; ++next_) {
        if (!realTime_) {
            // A file's time line: a play's sectors back to back from where it
            // started sounding, silence between plays.
            if (!started_) {
                started_ = true;
                origin_ = p.playSince;
            }
            silence(pairAt(p.playSince) + static_cast<std::int64_t>(next_ - p.from) * 588 - written_);
        }
        p.disc->readAudio(next_, sector);
        mixChannel(sector, p.channel);
        emit(sector);
    }
    if (next_ >= p.end)
        return now + sectorMicros;
    return p.playSince + timeOf(next_ - p.from + 1) - lead;
}

void AudioFeed::emit(std::span<const std::int16_t> samples)
{
    written_ += static_cast<std::int64_t>(samples.size() / 2);
    if (realTime_)
        out_.insert(out_.end(), samples.begin(), samples.end());
    else
        sink_->play(samples);
}

void AudioFeed::heard(std::span<BusDrive> drives, std::int64_t delayPairs)
{
    if (drive_ < 0)
        return;
    const auto held = static_cast<std::int32_t>(delayPairs / static_cast<std::int64_t>(samplesPerSector / 2));
    drives[static_cast<std::size_t>(drive_)].hear(generation_, next_ - held);
}

void AudioFeed::silence(std::int64_t pairs)
{
    static constexpr std::array<std::int16_t, 2 * 4096> quiet{};
    while (pairs > 0) {
        const std::int64_t n = std::min<std::int64_t>(pairs, static_cast<std::int64_t>(quiet.size() / 2));
        emit(std::span<const std::int16_t>(quiet.data(), static_cast<std::size_t>(n) * 2));
        pairs -= n;
    }
}

void AudioFeed::finish(std::span<BusDrive> drives, std::int64_t now)
{
    pump(drives, now);
    if (!realTime_ && started_)
        silence(pairAt(now) - written_);
}

}  // namespace zemo
