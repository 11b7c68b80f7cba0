#include "emulator/images/sources.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/machine.h"

namespace zemo {

namespace {

constexpr std::int64_t pairsPerSector = samplesPerSector / 2;
static_assert(audioSectorBytes == pairsPerSector * bytesPerPair);
constexpr std::int32_t lastAddress = 99 * framesPerMinute + 59 * framesPerSecond + 74;

class RawSource final : public AudioSource {
public:
    RawSource(int fd, std::int64_t bytes, bool bigEndian) : fd_(fd), bytes_(bytes), bigEndian_(bigEndian) {}
    ~RawSource() override { ::close(fd_); }
    RawSource(const RawSource&) = delete;
    RawSource& operator=(const RawSource&) = delete;

    std::int64_t bytes() const override { return bytes_; }
    bool read(std::int64_t pair, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        std::array<unsigned char, audioSectorBytes> raw{};
        std::int64_t got = 0;
        while (got < audioSectorBytes) {
            const ssize_t n = ::pread(fd_, raw.data() + got, static_cast<std::size_t>(audioSectorBytes - got),
                                      static_cast<off_t>(pair * bytesPerPair + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A short last sector is padded with silence.
        const int lo = bigEndian_ ? 1 : 0;
        for (std::size_t i = 0; i < samplesPerSector; ++i)
            samples[i] = static_cast<std::int16_t>(raw[2 * i + static_cast<std::size_t>(lo)] |
                                                   (raw[2 * i + static_cast<std::size_t>(1 - lo)] << 8));
        return got > 0;
    }

private:
    int fd_;
    std::int64_t bytes_;
    bool bigEndian_;
};

class SoundFile final : public AudioSource {
public:
    SoundFile(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    ~SoundFile() override { sf_close(file_); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    std::int64_t bytes() const override { return static_cast<std::int64_t>(info_.frames) * bytesPerPair; }
    bool read(std::int64_t pair, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const sf_count_t at = static_cast<sf_count_t>(pair);
        // Play reads sector after sector; only a jump needs a seek (slow on FLAC).
        if (at != next_ && sf_seek(file_, at, SEEK_SET) != at) {
            next_ = -1;
            return false;
        }
        sf_count_t got = 0;
        if (info_.channels == 2) {
            got = sf_readf_short(file_, samples.data(), pairsPerSector);
        } else {
            std::array<short, pairsPerSector> mono{};
            got = sf_readf_short(file_, mono.data(), pairsPerSector);
            for (sf_count_t i = 0; i < got; ++i)
                samples[static_cast<std::size_t>(2 * i)] = samples[static_cast<std::size_t>(2 * i + 1)] =
                    mono[static_cast<std::size_t>(i)];
        }
        next_ = got > 0 ? at + got : -1;
        return got > 0;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    mutable sf_count_t next_ = 0;  // where the decoder stands
};

}  // namespace

std::string msfText(std::int32_t frame)
{
    const char* sign = frame < 0 ? "-" : "";
    frame = frame < 0 ? -frame : frame;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d:%02d:%02d", sign, frame / framesPerMinute, frame / framesPerSecond % 60,
                  frame % framesPerSecond);
    return text;
}

std::unique_ptr<AudioSource> openRawSource(const std::string& path, bool bigEndian)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw MachineError("cannot read \"" + path + "\": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MachineError("cannot read \"" + path + "\": not a regular file");
    }
    return std::make_unique<RawSource>(fd, static_cast<std::int64_t>(st.st_size), bigEndian);
}

std::unique_ptr<AudioSource> openSoundFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw MachineError("cannot read the audio file \"" + path + "\": " + sf_strerror(nullptr));
    if (info.samplerate != 44100 || info.channels < 1 || info.channels > 2) {
        const std::string what = std::to_string(info.samplerate) + " Hz with " + std::to_string(info.channels) +
                                 " channels";
        sf_close(file);
        throw MachineError("the audio file \"" + path + "\" is " + what +
                           "; a disc plays 44100 Hz in one or two channels");
    }
    return std::make_unique<SoundFile>(file, info);
}

SegmentMedia::SegmentMedia(DiscLayout layout, std::vector<std::unique_ptr<AudioSource>> sources,
                           std::vector<Segment> segments)
    : Media(std::move(layout)), sources_(std::move(sources)), segments_(std::move(segments))
{
}

bool SegmentMedia::readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const
{
    const DiscTrack& track = layout().trackAt(f);
    auto it = std::upper_bound(segments_.begin(), segments_.end(), f,
                               [](std::int32_t frame, const Segment& s) { return frame < s.disc; });
    if (!track.audio() || it == segments_.begin())
        return Media::readAudio(f, samples);  // a data track plays as silence
    const Segment& s = *(it - 1);
    if (f >= s.disc + s.length || s.source < 0 || static_cast<std::size_t>(s.source) >= sources_.size())
        return Media::readAudio(f, samples);
    return sources_[static_cast<std::size_t>(s.source)]->read(s.firstPair + std::int64_t{f - s.disc} * pairsPerSector,
                                                              samples);
}

void checkLayout(const DiscLayout& layout, const std::string& file)
{
    auto refuse = [&](const std::string& what) { throw MachineError("the disc image \"" + file + "\" " + what); };
    if (layout.tracks.empty())
        refuse("has no tracks");
    if (layout.tracks.size() > 99)
        refuse("has " + std::to_string(layout.tracks.size()) + " tracks; a disc holds at most 99");
    std::int32_t previous = 0;
    int number = layout.tracks.front().number;
    if (number < 1 || number > 99)
        refuse("numbers its first track " + std::to_string(number) + "; tracks are numbered 1 to 99");
    for (const DiscTrack& t : layout.tracks) {
        const std::string name = "track " + std::to_string(t.number);
        if (t.number != number)
            refuse("numbers a track " + std::to_string(t.number) + " where track " + std::to_string(number) +
                   " should follow");
        if (t.start < standardPregap)
            refuse("starts " + name + " at " + msfText(t.start) + ", before the start of the disc (00:02:00)");
        if (t.indexZero > t.start || t.indexZero < 0)
            refuse("puts the pre-gap of " + name + " after its start");
        if (t.start <= previous)
            refuse("starts " + name + " at " + msfText(t.start) + ", not after the track before it (" +
                   msfText(previous) + "): the starts go backwards");
        if (previous > 0 && t.indexZero <= previous)
            refuse("starts the pre-gap of " + name + " inside the track before it");
        previous = t.start;
        ++number;
    }
    if (layout.leadOut <= previous)
        refuse("ends (" + msfText(layout.leadOut) + ") before its last track starts (" + msfText(previous) + ")");
    if (layout.leadOut > lastAddress)
        refuse("is longer than a disc can be (99:59:74)");
}

}  // namespace zemo
