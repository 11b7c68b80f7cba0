/*
 * Turns files on disk into disc audio: a raw file becomes a source read by byte position, and a
 * sorted list of segments maps the sectors of a disc onto stretches of such sources. A sheet
 * reader looks its files up with findNamedFile, opens them, has checkLayout refuse an impossible
 * layout and then hands layout, sources and segments to SegmentMedia, which owns them from there
 * on. Reads of an audio track start from a cleared buffer, so gaps come out as silence. A bad file
 * or layout is thrown as MachineError, while a failed audio read only shows in the returned bool.
 */
#include "emulator/images/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "emulator/media.h"
#include "platform/files.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

static_assert(audioSectorBytes == pairsPerSector * bytesPerPair);

// Owns the descriptor until destruction; copying is deleted because two owners would close the
// same descriptor twice.
class RawSource final : public AudioSource {
public:
    RawSource(int fd, std::int64_t bytes, bool bigEndian) : fd_(fd), bytes_(bytes), bigEndian_(bigEndian) {}
    ~RawSource() override { ::close(fd_); }
    RawSource(const RawSource&) = delete;
    RawSource& operator=(const RawSource&) = delete;

    std::int64_t bytes() const override { return bytes_; }
    // Delivers at most one sector (2352 bytes) a call; a longer span stays zero beyond that. pread
    // leaves the descriptor's own offset alone, so no call depends on the one before it.
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        std::array<unsigned char, audioSectorBytes> raw{};
        const auto want = static_cast<std::int64_t>(std::min<std::size_t>(samples.size() * 2, raw.size()));
        std::int64_t got = 0;
        // pread may return less than asked, so the loop goes on from at + got. An interrupted call
        // is repeated; end of file and other errors both stop the loop, and what arrived before
        // still counts.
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
        // The bytes 12 34 (hex) become 0x1234 when big-endian (lo is 1, the low byte comes second)
        // and 0x3412 otherwise. An odd byte at the end is dropped.
        for (std::size_t i = 0; i < static_cast<std::size_t>(got / 2); ++i)
            samples[i] = static_cast<std::int16_t>(raw[2 * i + lo] | (raw[2 * i + 1 - lo] << 8));
        return got > 0;
    }

private:
    int fd_;
    std::int64_t bytes_;
    bool bigEndian_;
};

std::string lowered(std::string s)
{
    // The cast matters: tolower is undefined for negative values other than EOF, and a plain char
    // above 0x7F can be negative.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void checkRegularFile(const std::string& path, const std::string& what)
{
    if (const std::string why = notRegularFile(path); !why.empty())
        throw MachineError(cannotRead(what, path, why));
}

int openFileToRead(const std::string& path, const std::string& what)
{
    std::string why;
    const int fd = openRegularFile(path, why);
    if (fd < 0)
        throw MachineError(cannotRead(what, path, why));
    return fd;
}

std::string readSmallFile(const std::string& path, const std::string& what, std::size_t largest)
{
    std::string text;
    std::string why;
    if (!readRegularFile(path, largest, text, why))
        throw MachineError(cannotRead(what, path, why));
    return text;
}

std::string msfText(std::int32_t frame)
{
    // The sign is split off first, as division and remainder of a negative number would put a
    // minus into the fields. 4725 gives 4725 / 4500 = 1, 63 % 60 = 3 and 0, so "01:03:00".
    const char* sign = frame < 0 ? "-" : "";
    frame = frame < 0 ? -frame : frame;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d:%02d:%02d", sign, frame / framesPerMinute, frame / framesPerSecond % 60,
                  frame % framesPerSecond);
    return text;
}

std::unique_ptr<AudioSource> openRawSource(const std::string& path, bool bigEndian)
{
    const int fd = openFileToRead(path, "the file");
    struct stat st {};
    ::fstat(fd, &st);
    return std::make_unique<RawSource>(fd, static_cast<std::int64_t>(st.st_size), bigEndian);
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
    // Finds the first segment beginning after `from`, then steps back one, as that one may reach
    // into this sector; segments_ must be sorted by disc for this. With segments at 0 and 1000,
    // frame 1 (pairs 588 to 1175) starts at the first and goes on to the second.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), from,
                               [](std::int64_t pair, const Segment& s) { return pair < s.disc; });
    if (it != segments_.begin())
        --it;
    bool heard = false;
    for (; it != segments_.end() && it->disc < to; ++it) {
        const Segment& s = *it;
        const std::int64_t a = std::max(from, s.disc);
        const std::int64_t b = std::min(to, s.disc + s.length);
        // A segment that ended before this sector gives a >= b; it and silent segments leave the
        // zeros in place.
        if (a >= b || s.source < 0 || static_cast<std::size_t>(s.source) >= sources_.size())
            continue;
        const AudioSource& source = *sources_[static_cast<std::size_t>(s.source)];
        // In pieces that do not cross a frame of the source (sub-channel data lies between).
        for (std::int64_t k = a - s.disc; k < b - s.disc;) {
            // k counts pairs from the segment's start. With frameBytes 2448 and k = 600, within is
            // 12, at most 576 pairs are read, and they begin at firstByte + 2448 + 48.
            const std::int64_t within = k % pairsPerSector;
            const std::int64_t count = std::min(b - s.disc - k, pairsPerSector - within);
            const std::int64_t at = s.firstByte + k / pairsPerSector * s.frameBytes + within * bytesPerPair;
            const auto out = samples.subspan(static_cast<std::size_t>((s.disc + k - from) * 2),
                                             static_cast<std::size_t>(count * 2));
            // read stands first so that it runs even when an earlier piece was heard; the other
            // way round, || would skip it.
            heard = source.read(at, out) || heard;
            k += count;
        }
    }
    return heard;
}

void checkLayout(const DiscLayout& layout, const std::string& file)
{
    // refuse throws, so each check may rely on those above it, as front() below relies on there
    // being a track.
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
        // The first track is exempt, as its pre-gap may begin at frame 0. A later pre-gap has to
        // begin after the previous start, which leaves the previous track at least one frame.
        if (previous > 0 && t.indexZero <= previous)
            refuse("starts the pre-gap of " + name + " inside the track before it");
        // Index 1 is the start itself and the list holds the ones after it, which is why 98
        // entries are the most.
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
    // A second pass, because a track's end is only known from the next one's indexZero; the last
    // track is measured against the lead-out below.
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
        // 0xC0 and 0xC1 could only begin overlong forms and bytes from 0xF5 on would pass
        // U+10FFFF, so they get 0, as a stray continuation byte does.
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
    // One malformed sequence makes the whole name Latin-1, where a byte equals its code point:
    // 0xE9 becomes 0xC3 0xA9.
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
    // An absolute name replaces sheetDir in this join.
    const fs::path wanted = fs::path(sheetDir) / name;
    // A name that is there in any form (a directory or a FIFO too) is taken
    // as it is; what it is, is for the reader to refuse.
    const auto found = [](const fs::path& p) -> std::string {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec)) && !ec)
            return p.string();
        const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        const std::string leaf = lowered(p.filename().string());
        // Only the last component is compared without regard to case; the directories before it
        // must match as written. A directory that cannot be listed sets ec and ends the search
        // with nothing found.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (lowered(it->path().filename().string()) == leaf)
                return it->path().string();
        }
        return "";
    };
    std::string path = found(wanted);
    // "D:/Music/Album/01.wav" from another machine: 01.wav beside the sheet.
    const fs::path leaf = fs::path(name).filename();
    // A bare name is not tried again, as this would repeat the search just made.
    if (path.empty() && !leaf.empty() && leaf != fs::path(name))
        path = found(fs::path(sheetDir) / leaf);
    if (path.empty())
        throw MachineError("cannot read the file " + quotedName(wanted.string()) + " named by " + sheetWhat + ": " +
                           causeOf(ENOENT));
    return path;
}

}  // namespace zemo
