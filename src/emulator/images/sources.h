#pragma once

// The files behind an image's sectors: raw sectors in either byte order, or
// an audio file decoded by libsndfile. Audio is read by the sample pair (four
// bytes of a raw file), as a raw file's tracks may hold sectors of other sizes
// before its audio.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/media.h"

namespace zemo {

// A sector of audio in a raw file, and one sample pair of it.
inline constexpr std::int64_t audioSectorBytes = 2352;
inline constexpr std::int64_t bytesPerPair = 4;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // The length of the file in bytes of raw sectors (a sound file: four a sample pair).
    virtual std::int64_t bytes() const = 0;
    // One sector of audio from sample pair `pair` of the file on; false (and
    // silence where nothing could be read) when the file does not hold it.
    virtual bool read(std::int64_t pair, std::span<std::int16_t, samplesPerSector> samples) const = 0;
};

// Raw CD-DA sectors, little-endian (BINARY) or big-endian (MOTOROLA).
// Throws MachineError naming the file.
std::unique_ptr<AudioSource> openRawSource(const std::string& path, bool bigEndian);
// WAVE, FLAC, AIFF and whatever else libsndfile reads: 44.1 kHz, one or two
// channels. Throws MachineError naming the file.
std::unique_ptr<AudioSource> openSoundFile(const std::string& path);

// A stretch of the disc: `length` frames from absolute frame `disc`, taken from
// sample pair `firstPair` on of source `source`, or silent when source is -1.
struct Segment {
    std::int32_t disc = 0;
    std::int32_t length = 0;
    int source = -1;
    std::int64_t firstPair = 0;
};

// A disc laid out from segments of its files.
class SegmentMedia final : public Media {
public:
    SegmentMedia(DiscLayout layout, std::vector<std::unique_ptr<AudioSource>> sources, std::vector<Segment> segments);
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

// "M:SS:FF" of an absolute frame, for messages.
std::string msfText(std::int32_t frame);

}  // namespace zemo
