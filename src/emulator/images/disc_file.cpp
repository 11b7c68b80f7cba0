// A disc named by a path: a folder, or a file of one of the kinds below.

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"
#include "platform/files.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

// Disc files by their extension; sound files the player reads are one-track
// discs (or their own cue sheet's).
struct DiscKind {
    std::string_view extension;
    std::shared_ptr<const Media> (*open)(const std::string& path);
};
static constexpr std::array<DiscKind, 3> discKinds{{
    {".cue", openCueSheet},
    {".toc", openTocSheet},
    {".nrg", openNeroImage},
}};
static_assert(discKinds.size() == 3);

}  // namespace

std::shared_ptr<const Media> openImageFile(const std::string& path)
{
    // Looked at before anything opens it: a FIFO or a device would block.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return openAudioFolder(path);
    checkRegularFile(path, "the disc");
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const DiscKind& kind : discKinds)
        if (ext == kind.extension)
            return kind.open(path);
    if (isSoundFileName(path))
        return openAudioFileDisc(path);
    throw MachineError("the disc " + quotedName(path) +
                       " is neither an image (.cue, .toc, .nrg), an audio file, a folder of audio files nor a list of "
                       "track lengths");
}

}  // namespace zemo
