#pragma once

// The files behind an image's sectors: raw sectors in either byte order, or
// an audio file decoded by FFmpeg's libraries (at another rate converted to
// the disc's 44.1 kHz). Audio is read by the sample pair from a byte offset
// (four bytes a pair), as a raw file's tracks may hold sectors of other
// sizes, sub-channel data or a header before its audio.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/media.h"
#include "platform/sound.h"

namespace zemo {

// A sector of audio in a raw file, and one sample pair of it.
inline constexpr std::int64_t audioSectorBytes = 2352;
inline constexpr std::int64_t bytesPerPair = 4;
inline constexpr std::int64_t pairsPerSector = samplesPerSector / 2;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // The length in bytes: a raw file's size, four a sample pair of a sound file.
    virtual std::int64_t bytes() const = 0;
    // Sample pairs from byte `at` on into `samples` (two values a pair); false,
    // and silence where nothing could be read, when the file holds none of them.
    virtual bool read(std::int64_t at, std::span<std::int16_t> samples) const = 0;
};

// What an image's file is, before it is opened: stat'ed, never opened when it
// is not a regular file (a FIFO or a device would block the open or the
// reads). Throws MachineError "cannot read <what> "<path>": <the reason>".
void checkRegularFile(const std::string& path, const std::string& what);
// The file opened for reading, after the same checks; the descriptor is the
// caller's. Throws MachineError as above.
int openFileToRead(const std::string& path, const std::string& what);
// A small file (a sheet) read whole; refused past `largest` bytes. Throws MachineError.
std::string readSmallFile(const std::string& path, const std::string& what, std::size_t largest);

// Raw CD-DA sectors, little-endian (BINARY) or big-endian (MOTOROLA).
// Throws MachineError naming the file.
std::unique_ptr<AudioSource> openRawSource(const std::string& path, bool bigEndian);
// WAVE, FLAC, AIFF, Ogg, MP3, APE, WavPack, ALAC, TTA, AU or CAF, in one or
// two channels at any rate and sample format, as 16-bit pairs at 44.1 kHz
// (16-bit sound bit-exact). Nothing of the decoder's own reaches the terminal.
// Throws MachineError naming the file.
// `info`, when given, takes the file's title, artist and album tags, a cue
// sheet kept in its tags (CUESHEET) and its own rate.
struct SoundInfo {
    std::string title;
    std::string artist;
    std::string album;
    std::string cueSheet;
    int rate = 0;
};
std::unique_ptr<AudioSource> openSoundFile(const std::string& path, SoundInfo* info = nullptr);
// A name that is a sound file the player reads, by its extension.
bool isSoundFileName(const std::string& path);

// A stretch of the disc: `length` sample pairs from pair `disc` (counted
// from the disc's frame 0) on, taken from byte `firstByte` of source
// `source`, or silent when source is -1. `frameBytes` is what a frame of the
// source takes: more than a sector's audio when sub-channel data follows it.
struct Segment {
    std::int64_t disc = 0;
    std::int64_t length = 0;
    int source = -1;
    std::int64_t firstByte = 0;
    std::int64_t frameBytes = audioSectorBytes;
};

// A disc laid out from segments of its files.
class SegmentMedia final : public Media {
public:
    SegmentMedia(DiscLayout layout, DiscNames names, std::vector<std::unique_ptr<AudioSource>> sources,
                 std::vector<Segment> segments);
    bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const override;

private:
    std::vector<std::unique_ptr<AudioSource>> sources_;
    std::vector<Segment> segments_;  // ascending, not overlapping
};

// Checks what every image must satisfy before a drive takes it: tracks
// numbered upward from 1..99, starts inside the disc and going forwards, each
// pre-gap before its start, the lead-out after the last start and within
// 99:59:74. Throws MachineError naming `file`.
void checkLayout(const DiscLayout& layout, const std::string& file);

// The highest address a disc may reach: 99:59:74.
inline constexpr std::int32_t lastAddress = 99 * framesPerMinute + 59 * framesPerSecond + 74;

// "M:SS:FF" of an absolute frame, for messages.
std::string msfText(std::int32_t frame);

// A name from a sheet or a tag as UTF-8: kept when it is UTF-8 already,
// otherwise read as Latin-1 (as CD-TEXT and older sheets are written).
std::string nameText(std::string_view bytes);

// The file a sheet names, beside the sheet (a Windows path's backslashes
// read as slashes); found in another letter case too, and where the path
// leads nowhere (a ripper's "D:\Music\Album\01.wav") by its base name
// beside the sheet, as sheets made on other systems expect. Throws
// MachineError when there is none.
std::string findNamedFile(const std::string& sheetDir, std::string name, const std::string& sheetWhat);

}  // namespace zemo
