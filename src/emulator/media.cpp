/*
 * Turns the text a user gives for a disc into a Media and answers where a frame lies in a layout.
 * openDisc tries the readings in a fixed order and the first that fits wins. A track list is
 * parsed to frame counts, checked as a whole, laid out from the standard pre-gap on and handed to
 * toneDisc. Bad lists end in a MachineError that quotes the offending text.
 */
#include "emulator/media.h"

#include <algorithm>
#include <cctype>

#include "emulator/cdrom/cdrom.h"
#include "emulator/images/images.h"
#include "platform/quoted.h"

namespace zemo {

bool DiscLayout::hasAudio() const
{
    return std::any_of(tracks.begin(), tracks.end(), [](const DiscTrack& t) { return t.audio(); });
}

const DiscTrack& DiscLayout::trackAt(std::int32_t f) const
{
    // Static, because the caller gets a reference that must outlive this call.
    static const DiscTrack none{};
    if (tracks.empty())
        return none;
    // The last track whose pre-gap starts at or before f.
    auto it = std::upper_bound(tracks.begin(), tracks.end(), f,
                               [](std::int32_t frame, const DiscTrack& t) { return frame < t.indexZero; });
    // The search finds the first track starting after f, so the one before it holds f; this needs
    // indexZero ascending. With pre-gaps at 0 and 900, frame 899 gives the first track and 900 the
    // second. Frames past the lead-out give the last track.
    return it == tracks.begin() ? tracks.front() : *(it - 1);
}

// The buffer is zeroed even though the answer is false, so a caller that ignores the result, as
// AudioFeed does, plays silence.
bool Media::readAudio(std::int32_t, std::span<std::int16_t, samplesPerSector> samples) const
{
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
    return false;
}

namespace {

// The highest address a disc may reach: 99:59:74.
constexpr std::int32_t lastAddress = 99 * framesPerMinute + 59 * framesPerSecond + 74;

// Only track 1 gets a pre-gap; later ones start where the one before ends. Lengths 750 and 1500
// give starts 150 and 900 and a lead-out of 2400.
DiscLayout layoutOfLengths(const std::vector<std::int32_t>& lengths)
{
    DiscLayout layout;
    std::int32_t at = standardPregap;
    int number = 1;
    for (std::int32_t length : lengths) {
        DiscTrack t;
        t.number = number++;
        t.indexZero = t.number == 1 ? 0 : at;
        t.start = at;
        layout.tracks.push_back(t);
        at += length;
    }
    layout.leadOut = at;
    return layout;
}

// One "M:SS[.FF]" length in frames, or -1.
std::int32_t parseLength(const std::string& text)
{
    std::size_t i = 0;
    std::int32_t minutes = 0;
    std::size_t digits = 0;
    // At most three digits are taken, which keeps the sum far from overflow; a fourth then stands
    // where the colon must be and the length is refused.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 3) {
        minutes = minutes * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    auto twoDigits = [&](std::int32_t& out) {
        if (i + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[i])) ||
            !std::isdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out = (text[i] - '0') * 10 + (text[i + 1] - '0');
        i += 2;
        return true;
    };
    std::int32_t seconds = 0;
    std::int32_t frames = 0;
    if (digits == 0 || i >= text.size() || text[i] != ':')
        return -1;
    ++i;
    if (!twoDigits(seconds) || seconds > 59)
        return -1;
    if (i < text.size()) {
        if (text[i] != '.')
            return -1;
        ++i;
        if (!twoDigits(frames) || frames > 74)
            return -1;
    }
    if (i != text.size())
        return -1;
    // "3:45.20" gives 3 * 4500 + 45 * 75 + 20 = 16895 frames.
    return minutes * framesPerMinute + seconds * framesPerSecond + frames;
}

bool looksLikeTrackList(const std::string& disc)
{
    return !disc.empty() && std::isdigit(static_cast<unsigned char>(disc[0])) &&
           disc.find(':') != std::string::npos;
}

}  // namespace

std::shared_ptr<const Media> trackListDisc(const std::string& lengths)
{
    std::vector<std::int32_t> frames;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = lengths.find(',', from);
        const std::string item = lengths.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::int32_t length = parseLength(item);
        // An empty item, as a doubled or trailing comma leaves, also fails here.
        if (length < 0)
            throw MachineError("track length " + quotedName(item) + " is not of the form M:SS or M:SS.FF");
        if (length == 0)
            throw MachineError("track length " + quotedName(item) + " is empty: a track must last at least a frame");
        frames.push_back(length);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (frames.size() > 99)
        throw MachineError("a disc holds at most 99 tracks, not " + std::to_string(frames.size()));
    std::int64_t total = standardPregap;
    for (std::int32_t f : frames)
        total += f;
    // The total includes the pre-gap, so it is the lead-out's address that is held to the limit.
    if (total > lastAddress)
        throw MachineError("the tracks " + quotedName(lengths) + " do not fit on a disc (longer than 99:59:74)");
    return toneDisc(layoutOfLengths(frames));
}

// Parsed at the first call only; later calls share the same disc.
std::shared_ptr<const Media> builtInDisc()
{
    // A dozen tracks of varied lengths, about fifty minutes in all.
    static const std::shared_ptr<const Media> disc = trackListDisc(
        "3:45.20,4:12.37,5:03.00,2:58.61,6:21.12,4:40.45,3:17.08,5:55.70,4:05.33,3:30.00,2:47.54,4:29.19");
    return disc;
}

std::shared_ptr<const Media> unreadableDisc()
{
    DiscLayout layout;
    layout.readable = false;
    return std::make_shared<const Media>(std::move(layout));
}

std::shared_ptr<const Media> openDisc(const std::string& disc, const CdromDrives* drives)
{
    if (disc.empty())
        return builtInDisc();
    if (looksLikeTrackList(disc))
        return trackListDisc(disc);
    if (isCdromName(disc, drives))
        return openCdrom(disc, drives);
    return openImageFile(disc);
}

}  // namespace zemo
