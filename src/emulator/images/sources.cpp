#include "emulator/images/sources.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "emulator/media.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

static_assert(audioSectorBytes == pairsPerSector * bytesPerPair);

class RawSource final : public AudioSource {
public:
    RawSource(int fd, std::int64_t bytes, bool bigEndian) : fd_(fd), bytes_(bytes), bigEndian_(bigEndian) {}
    ~RawSource() override { ::close(fd_); }
    RawSource(const RawSource&) = delete;
    RawSource& operator=(const RawSource&) = delete;

    std::int64_t bytes() const override { return bytes_; }
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        std::array<unsigned char, audioSectorBytes> raw{};
        const auto want = static_cast<std::int64_t>(std::min<std::size_t>(samples.size() * 2, raw.size()));
        std::int64_t got = 0;
        while (at >= 0 && got < want) {
            const ssize_t n = ::pread(fd_, raw.data() + got, static_cast<std::size_t>(want - got),
                                      static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A short last sector is padded with silence.
        const std::size_t lo = bigEndian_ ? 1 : 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got / 2); ++i)
            samples[i] = static_cast<std::int16_t>(raw[2 * i + lo] | (raw[2 * i + 1 - lo] << 8));
        return got > 0;
    }

private:
    int fd_;
    std::int64_t bytes_;
    bool bigEndian_;
};

// How a sound file's samples become the disc's 16-bit pairs.
struct SoundOpened {
    SNDFILE* file = nullptr;
    int fd = -1;
    SF_INFO info{};
};

// The samples of a sound file at the disc's rate, read as they come: 16-bit
// files as they are, every other format through floats rounded to 16 bits.
class SoundFile final : public AudioSource {
public:
    explicit SoundFile(const SoundOpened& o)
        : file_(o.file), fd_(o.fd), info_(o.info),
          asShort_((o.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
    {
    }
    ~SoundFile() override
    {
        sf_close(file_);
        ::close(fd_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    std::int64_t bytes() const override { return static_cast<std::int64_t>(info_.frames) * bytesPerPair; }
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const sf_count_t pair = static_cast<sf_count_t>(at / bytesPerPair);
        const auto pairs = static_cast<sf_count_t>(std::min<std::size_t>(samples.size() / 2, pairsPerSector));
        // Play reads sector after sector; only a jump needs a seek (slow on FLAC).
        if (pair != next_ && sf_seek(file_, pair, SEEK_SET) != pair) {
            next_ = -1;
            return false;
        }
        std::array<short, samplesPerSector> shorts{};
        sf_count_t got = 0;
        if (asShort_) {
            got = sf_readf_short(file_, shorts.data(), pairs);
        } else {
            std::array<float, samplesPerSector> floats{};
            got = sf_readf_float(file_, floats.data(), pairs);
            src_float_to_short_array(floats.data(), shorts.data(), static_cast<int>(std::max<sf_count_t>(got, 0)) *
                                                                         info_.channels);
        }
        spread(shorts.data(), got, info_.channels, samples);
        next_ = got > 0 ? pair + got : -1;
        return got > 0;
    }

    // Mono plays on both sides.
    static void spread(const short* in, sf_count_t pairs, int channels, std::span<std::int16_t> out)
    {
        for (sf_count_t i = 0; i < pairs; ++i) {
            const auto k = static_cast<std::size_t>(i);
            out[2 * k] = in[channels == 2 ? 2 * k : k];
            out[2 * k + 1] = in[channels == 2 ? 2 * k + 1 : k];
        }
    }

private:
    SNDFILE* file_;
    int fd_;
    SF_INFO info_;
    bool asShort_;
    mutable sf_count_t next_ = 0;  // where the decoder stands
};

// A sound file at another rate, converted to 44.1 kHz by libsamplerate as it
// plays. A jump starts the converter afresh a little before the place, at an
// input sample that falls on an output sample, and lets it settle there.
class ResampledSound final : public AudioSource {
public:
    explicit ResampledSound(const SoundOpened& o) : file_(o.file), fd_(o.fd), info_(o.info)
    {
        const int g = std::gcd(info_.samplerate, discRate);
        inStep_ = info_.samplerate / g;
        outStep_ = discRate / g;
        pairs_ = (static_cast<std::int64_t>(info_.frames) * discRate + info_.samplerate - 1) / info_.samplerate;
        int error = 0;
        src_ = src_new(SRC_SINC_MEDIUM_QUALITY, info_.channels, &error);
    }
    ~ResampledSound() override
    {
        if (src_)
            src_delete(src_);
        sf_close(file_);
        ::close(fd_);
    }
    ResampledSound(const ResampledSound&) = delete;
    ResampledSound& operator=(const ResampledSound&) = delete;
    bool ready() const { return src_ != nullptr; }

    std::int64_t bytes() const override { return pairs_ * bytesPerPair; }
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const std::int64_t pair = at / bytesPerPair;
        const auto pairs = static_cast<long>(std::min<std::size_t>(samples.size() / 2, pairsPerSector));
        if (pair != next_ && !moveTo(pair)) {
            next_ = -1;
            return false;
        }
        std::array<float, samplesPerSector> floats{};
        const long got = convert(floats.data(), pairs);
        std::array<short, samplesPerSector> shorts{};
        src_float_to_short_array(floats.data(), shorts.data(), static_cast<int>(got) * info_.channels);
        SoundFile::spread(shorts.data(), got, info_.channels, samples);
        next_ = got > 0 ? pair + got : -1;
        return got > 0;
    }

private:
    static constexpr long chunk = 1024;      // input frames read at a time
    static constexpr std::int64_t settle = 4096;  // output pairs a fresh converter runs before it is heard

    bool moveTo(std::int64_t pair) const
    {
        const std::int64_t steps = std::max<std::int64_t>(0, (pair - settle) / outStep_);
        const auto from = static_cast<sf_count_t>(steps * inStep_);
        if (sf_seek(file_, from, SEEK_SET) != from)
            return false;
        src_reset(src_);
        held_ = 0;
        ended_ = false;
        next_ = steps * outStep_;
        std::array<float, samplesPerSector> scratch{};
        while (next_ < pair) {
            const long got = convert(scratch.data(), static_cast<long>(std::min<std::int64_t>(pair - next_, pairsPerSector)));
            if (got <= 0)
                return false;
            next_ += got;
        }
        return true;
    }

    // Up to `pairs` output frames; fewer only at the end of the file.
    long convert(float* out, long pairs) const
    {
        const int ch = info_.channels;
        long made = 0;
        while (made < pairs) {
            if (held_ == 0 && !ended_) {
                const sf_count_t got = sf_readf_float(file_, input_.data(), chunk);
                held_ = static_cast<long>(std::max<sf_count_t>(got, 0));
                ended_ = got < chunk;
            }
            SRC_DATA d{};
            d.data_in = input_.data();
            d.input_frames = held_;
            d.data_out = out + static_cast<std::ptrdiff_t>(made) * ch;
            d.output_frames = pairs - made;
            d.end_of_input = ended_ ? 1 : 0;
            d.src_ratio = static_cast<double>(discRate) / info_.samplerate;
            if (src_process(src_, &d) != 0)
                break;
            std::copy(input_.begin() + d.input_frames_used * ch, input_.begin() + held_ * ch, input_.begin());
            held_ -= d.input_frames_used;
            made += d.output_frames_gen;
            if (d.output_frames_gen == 0 && d.input_frames_used == 0 && ended_)
                break;  // all of it out
        }
        return made;
    }

    SNDFILE* file_;
    int fd_;
    SF_INFO info_;
    SRC_STATE* src_ = nullptr;
    std::int64_t inStep_ = 1;
    std::int64_t outStep_ = 1;
    std::int64_t pairs_ = 0;
    mutable std::array<float, chunk * 2> input_{};
    mutable long held_ = 0;       // input frames read and not yet converted
    mutable bool ended_ = false;  // the file has given its last frames
    mutable std::int64_t next_ = 0;  // the output pair the converter stands at
};

// Sound-file extensions a disc may be made of.
static constexpr std::array<std::string_view, 11> soundExtensions{
    ".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga", ".opus", ".au", ".caf"};
static_assert(soundExtensions.size() == 11);

// How the sound files libsndfile is given begin. Anything else is not handed
// to it: it would try it as MPEG audio, whose decoder writes its complaints
// on the terminal.
static constexpr std::array<std::string_view, 9> soundMagic{"RIFF", "RIFX", "RF64", "BW64", "FORM", "fLaC", "OggS", ".snd", "caff"};
static_assert(soundMagic.size() == 9);

bool startsAsSound(int fd)
{
    std::array<char, 4> head{};
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return false;
    const std::string_view begins(head.data(), head.size());
    return std::find(soundMagic.begin(), soundMagic.end(), begins) != soundMagic.end();
}

// The longest sound file taken: far past a disc, short of any overflow.
constexpr sf_count_t longestSound = sf_count_t{1} << 40;

std::string lowered(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

QuietStandardError::QuietStandardError()
{
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0)
        ::dup2(null, STDERR_FILENO);
    if (null >= 0)
        ::close(null);
}

QuietStandardError::~QuietStandardError()
{
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

std::string systemReason(int e)
{
    std::string reason = std::strerror(e);
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

void checkRegularFile(const std::string& path, const std::string& what)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw MachineError("cannot read " + what + " " + quotedName(path) + ": " + systemReason(errno));
    if (S_ISDIR(st.st_mode))
        throw MachineError("cannot read " + what + " " + quotedName(path) + ": it is a directory");
    if (!S_ISREG(st.st_mode))
        throw MachineError("cannot read " + what + " " + quotedName(path) + ": it is not a regular file");
}

int openRegularFile(const std::string& path, const std::string& what)
{
    checkRegularFile(path, what);
    // Not blocking, in case the name now stands for a FIFO; checked again once open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw MachineError("cannot read " + what + " " + quotedName(path) + ": " + systemReason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MachineError("cannot read " + what + " " + quotedName(path) + ": it is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string readSmallFile(const std::string& path, const std::string& what, std::size_t largest)
{
    const int fd = openRegularFile(path, what);
    std::string text;
    std::array<char, 4096> chunk{};
    while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw MachineError("cannot read " + what + " " + quotedName(path) + ": " + systemReason(e));
        }
        if (n == 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > largest) {
            ::close(fd);
            throw MachineError(what + " " + quotedName(path) + " is too large to be one");
        }
    }
    ::close(fd);
    return text;
}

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
    const int fd = openRegularFile(path, "the file");
    struct stat st {};
    ::fstat(fd, &st);
    return std::make_unique<RawSource>(fd, static_cast<std::int64_t>(st.st_size), bigEndian);
}

bool isSoundFileName(const std::string& path)
{
    const std::string ext = lowered(std::filesystem::path(path).extension().string());
    return std::find(soundExtensions.begin(), soundExtensions.end(), ext) != soundExtensions.end();
}

std::unique_ptr<AudioSource> openSoundFile(const std::string& path, SoundInfo* tags)
{
    SoundOpened o;
    o.fd = openRegularFile(path, "the audio file");
    if (!startsAsSound(o.fd)) {
        ::close(o.fd);
        throw MachineError("the audio file " + quotedName(path) + " is not of a kind this player reads (WAVE, FLAC, "
                                                                 "AIFF, Ogg, AU or CAF)");
    }
    {
        const QuietStandardError quiet;
        o.file = sf_open_fd(o.fd, SFM_READ, &o.info, SF_FALSE);
    }
    const auto refuse = [&](const std::string& why) {
        if (o.file)
            sf_close(o.file);
        ::close(o.fd);
        throw MachineError("the audio file " + quotedName(path) + " " + why);
    };
    if (!o.file) {
        // libsndfile's own words for its other errors name no cause a user
        // could act on ("file does not exist" of a file that does).
        const int error = sf_error(nullptr);
        refuse(error == SF_ERR_UNRECOGNISED_FORMAT    ? "is not in a format libsndfile reads"
               : error == SF_ERR_UNSUPPORTED_ENCODING ? "holds sound in an encoding libsndfile does not read"
                                                      : "is malformed: libsndfile cannot read it as sound");
    }
    const int sub = o.info.format & SF_FORMAT_SUBMASK;
    if ((o.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
        sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III)
        refuse("holds MPEG audio, which this player does not play");
    if (o.info.channels < 1 || o.info.channels > 2)
        refuse("has " + std::to_string(o.info.channels) + " channels; a disc plays one or two");
    if (o.info.samplerate < 8000 || o.info.samplerate > 768000)
        refuse("is sampled at " + std::to_string(o.info.samplerate) + " Hz, which cannot be played as a disc");
    if (o.info.frames < 0 || o.info.frames > longestSound)
        refuse("is longer than any disc");
    if (tags) {
        const auto tag = [&](int which) {
            const char* value = sf_get_string(o.file, which);
            return value ? nameText(value) : std::string();
        };
        tags->title = tag(SF_STR_TITLE);
        tags->artist = tag(SF_STR_ARTIST);
        tags->album = tag(SF_STR_ALBUM);
        tags->rate = o.info.samplerate;
    }
    if (o.info.samplerate == discRate)
        return std::make_unique<SoundFile>(o);
    auto converted = std::make_unique<ResampledSound>(o);
    if (!converted->ready())
        throw MachineError("the audio file " + quotedName(path) + " cannot be converted to 44100 Hz");
    return converted;
}

SegmentMedia::SegmentMedia(DiscLayout layout, DiscNames names, std::vector<std::unique_ptr<AudioSource>> sources,
                           std::vector<Segment> segments)
    : Media(std::move(layout), std::move(names)), sources_(std::move(sources)), segments_(std::move(segments))
{
}

bool SegmentMedia::readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const
{
    const DiscTrack& track = layout().trackAt(f);
    if (!track.audio())
        return Media::readAudio(f, samples);  // a data track plays as silence
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
    const std::int64_t from = std::int64_t{f} * pairsPerSector;
    const std::int64_t to = from + pairsPerSector;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), from,
                               [](std::int64_t pair, const Segment& s) { return pair < s.disc; });
    if (it != segments_.begin())
        --it;
    bool heard = false;
    for (; it != segments_.end() && it->disc < to; ++it) {
        const Segment& s = *it;
        const std::int64_t a = std::max(from, s.disc);
        const std::int64_t b = std::min(to, s.disc + s.length);
        if (a >= b || s.source < 0 || static_cast<std::size_t>(s.source) >= sources_.size())
            continue;
        const AudioSource& source = *sources_[static_cast<std::size_t>(s.source)];
        // In pieces that do not cross a frame of the source (sub-channel data lies between).
        for (std::int64_t k = a - s.disc; k < b - s.disc;) {
            const std::int64_t within = k % pairsPerSector;
            const std::int64_t count = std::min(b - s.disc - k, pairsPerSector - within);
            const std::int64_t at = s.firstByte + k / pairsPerSector * s.frameBytes + within * bytesPerPair;
            const auto out = samples.subspan(static_cast<std::size_t>((s.disc + k - from) * 2),
                                             static_cast<std::size_t>(count * 2));
            heard = source.read(at, out) || heard;
            k += count;
        }
    }
    return heard;
}

void checkLayout(const DiscLayout& layout, const std::string& file)
{
    auto refuse = [&](const std::string& what) { throw MachineError("the disc image " + quotedName(file) + " " + what); };
    if (layout.tracks.empty())
        refuse("has no tracks");
    if (layout.tracks.size() > 99)
        refuse("has more than 99 tracks (" + std::to_string(layout.tracks.size()) + "); a disc holds at most 99");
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
        std::int32_t index = t.start;
        for (const std::int32_t at : t.indexes) {
            if (at <= index)
                refuse("puts the indexes of " + name + " out of order");
            index = at;
        }
        if (t.indexes.size() > 98)
            refuse("gives " + name + " more than 99 indexes");
        previous = t.start;
        ++number;
    }
    for (std::size_t i = 0; i + 1 < layout.tracks.size(); ++i)
        if (!layout.tracks[i].indexes.empty() && layout.tracks[i].indexes.back() >= layout.tracks[i + 1].indexZero)
            refuse("puts an index of track " + std::to_string(layout.tracks[i].number) + " past its end");
    if (layout.leadOut <= previous)
        refuse("ends (" + msfText(layout.leadOut) + ") before its last track starts (" + msfText(previous) + ")");
    if (!layout.tracks.back().indexes.empty() && layout.tracks.back().indexes.back() >= layout.leadOut)
        refuse("puts an index of track " + std::to_string(layout.tracks.back().number) + " past its end");
    if (layout.leadOut > lastAddress)
        refuse("is longer than a disc can be (99:59:74)");
}

std::string nameText(std::string_view bytes)
{
    // Well-formed UTF-8 (no overlong forms or surrogates) stays as it is.
    bool utf8 = true;
    for (std::size_t i = 0; i < bytes.size() && utf8;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) {
            utf8 = false;
            break;
        }
        char32_t point = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            utf8 = utf8 && (c & 0xC0) == 0x80;
            point = point << 6 | (c & 0x3F);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF))
            utf8 = false;
        i += length;
    }
    if (utf8)
        return std::string(bytes);
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string findNamedFile(const std::string& sheetDir, std::string name, const std::string& sheetWhat)
{
    namespace fs = std::filesystem;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path wanted = fs::path(sheetDir) / name;
    std::error_code ec;
    // A name that is there in any form (a directory or a FIFO too) is taken
    // as it is; what it is, is for the reader to refuse.
    if (fs::exists(fs::symlink_status(wanted, ec)) && !ec)
        return wanted.string();
    const fs::path dir = wanted.parent_path().empty() ? fs::path(".") : wanted.parent_path();
    const std::string leaf = lowered(wanted.filename().string());
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (lowered(it->path().filename().string()) == leaf)
            return it->path().string();
    }
    throw MachineError("cannot read the file " + quotedName(wanted.string()) + " named by " + sheetWhat +
                       ": no such file or directory");
}

}  // namespace zemo
