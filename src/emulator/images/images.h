#pragma once

// Disc images behind the drive's media interface: cue sheets with every file
// they name, cdrdao TOC sheets and Nero images, and the built-in disc's tones.

#include <memory>
#include <string>

#include "emulator/media.h"

namespace zemo {

// A .cue sheet with its BINARY, MOTOROLA, WAVE, FLAC or AIFF files. Throws
// MachineError naming the file and what is wrong.
std::shared_ptr<const Media> openCueSheet(const std::string& path);
// A cdrdao .toc sheet or a Nero .nrg image. Throws MachineError.
std::shared_ptr<const Media> openCdioImage(const std::string& path);
// By the file's extension (letter case ignored). Throws MachineError.
std::shared_ptr<const Media> openImageFile(const std::string& path);

// A synthetic disc whose audio tracks sound a quiet tone each: left and right a
// fifth apart, so the channel bits are heard; pre-gaps are silent.
std::shared_ptr<const Media> toneDisc(DiscLayout layout);
// The tone of sample pair `pair` (counted from the track's start) of track n.
void toneOf(int track, std::int64_t pair, std::int16_t& left, std::int16_t& right);

}  // namespace zemo
