/*
 * Leaves a record of the window's current frame as text files in a folder, for a reader outside
 * the drawing code. drawing marks a frame as begun in frame.txt; shown writes the three screen
 * dumps and then marks it shown. Each write goes through replace, which throws OutputFailed when
 * it cannot finish.
 */
#include "platform/window/frame_record.h"

#include <cstdio>
#include <fstream>

#include "platform/headless/dumps.h"
#include "platform/platform.h"
#include "platform/window/font.h"

namespace zemo::window {

std::string FrameRecord::frameText(std::uint64_t n, bool shown, bool blinkShown, int width, int height,
                                   const Cp437Font& font) const
{
    return "frame " + std::to_string(n) + (shown ? " shown\n" : " drawing\n") + "blink "
        + (blinkShown ? "shown\n" : "hidden\n") + "size " + std::to_string(width) + " " + std::to_string(height)
        + "\nfont " + font.fontPath + "\nfallback " + font.fallbackPath + "\n";
}

// Writes the text beside the target and renames it into place; a POSIX rename swaps the file in
// one step, so a reader meets the old text or the new, not a part.
void FrameRecord::replace(const std::string& name, const std::string& text) const
{
    const std::string path = folder_ + "/" + name;
    const std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes buffered text out now, so that a failed write shows in the check below. The scope
        // then closes the file before the rename.
        out.flush();
        if (!out)
            throw OutputFailed{"cannot write the window's frame record " + aside};
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0)
        throw OutputFailed{"cannot write the window's frame record " + path};
}

void FrameRecord::drawing(std::uint64_t n, bool blinkShown, int width, int height, const Cp437Font& font)
{
    replace("frame.txt", frameText(n, false, blinkShown, width, height, font));
}

void FrameRecord::shown(std::uint64_t n, const TextScreen& screen, bool blinkShown, int width, int height,
                        const Cp437Font& font)
{
    replace("screen.txt", screenDump(screen));
    replace("attrs.txt", attrsDump(screen));
    replace("palette.txt", paletteDump(screen));
    // Last, so that a reader who sees this frame as shown finds its dumps already in place.
    replace("frame.txt", frameText(n, true, blinkShown, width, height, font));
}

}  // namespace zemo::window
