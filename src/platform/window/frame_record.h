#pragma once

// For tests of the window against pictures drawn from dumps: each frame the
// window shows is recorded in a folder as the script's dumps would write the
// page (screen.txt, attrs.txt, palette.txt) and a frame.txt that says which
// frame it is and how it was drawn:
//     frame N drawing|shown     (drawing: frame N's pixels may be on the way)
//     blink shown|hidden
//     size WIDTH HEIGHT         (of the window)
//     font PATH                 (the console font, "" for none)
//     fallback PATH             (the Unifont file, "" for none)
// Every file is replaced whole (written aside, then renamed), so a reader
// sees either the old or the new one. A reader that finds the same "frame N
// shown" before and after reading the dumps and the window's pixels has read
// the dumps and the pixels of the same frame.

#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace zemo::window {

struct Cp437Font;

class FrameRecord {
public:
    explicit FrameRecord(std::string folder) : folder_(std::move(folder)) {}

    // Frame n is about to go to the display.
    void drawing(std::uint64_t n, bool blinkShown, int width, int height, const Cp437Font& font);
    // Frame n has gone (the display has its pixels): the dumps of what it shows.
    void shown(std::uint64_t n, const TextScreen& screen, bool blinkShown, int width, int height,
               const Cp437Font& font);

private:
    std::string frameText(std::uint64_t n, bool shown, bool blinkShown, int width, int height,
                          const Cp437Font& font) const;
    // Throws OutputFailed when the file cannot be written.
    void replace(const std::string& name, const std::string& text) const;

    std::string folder_;
};

}  // namespace zemo::window
