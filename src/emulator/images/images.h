#pragma once

// Discs behind the drive's media interface: cue sheets with every file they
// name, cdrdao TOC sheets, Nero images, audio files and folders of them, and
// the built-in disc's tones.

#include <memory>
#include <string>

#include "emulator/media.h"

namespace zemo {

// Each throws MachineError, one line naming the file and what is wrong.

// A .cue sheet with its BINARY, MOTOROLA, WAVE, FLAC or AIFF files.
std::shared_ptr<const Media> openCueSheet(const std::string& path);
// A cue sheet kept in the audio file it describes (a CUESHEET tag): every
// FILE it names is that file. `names` are the file's own, kept where the
// sheet gives none.
std::shared_ptr<const Media> openEmbeddedCueSheet(const std::string& text, const std::string& audioFile, DiscNames names);
// A cdrdao .toc sheet with the files it names.
std::shared_ptr<const Media> openTocSheet(const std::string& path);
// A Nero .nrg image, read by libcdio after a child process has read it unharmed.
std::shared_ptr<const Media> openNeroImage(const std::string& path);
// One audio file: the tracks of its embedded cue sheet, or one track.
std::shared_ptr<const Media> openAudioFileDisc(const std::string& path);
// A folder of audio files: a track per file, in the order of their names.
std::shared_ptr<const Media> openAudioFolder(const std::string& path);
// A disc file or folder by what it is and its extension (letter case ignored).
std::shared_ptr<const Media> openImageFile(const std::string& path);

// A synthetic disc whose audio tracks sound a quiet tone each: left and right a
// fifth apart, so the channel bits are heard; pre-gaps are silent.
std::shared_ptr<const Media> toneDisc(DiscLayout layout);
// The tone of sample pair `pair` (counted from the track's start) of track n.
void toneOf(int track, std::int64_t pair, std::int16_t& left, std::int16_t& right);

}  // namespace zemo
