#pragma once

// Draws the visible page of the screen model as the VGA shows it: 80x25 cells
// of 8x16 pixels (a page of 640x400), each attribute through the sixteen
// palette registers to one of the 64 display colours, blinking cells in the
// phase of the blink. The page is scaled by the largest whole number that
// fits the window and stands centred on black. Only cells whose look changed
// are drawn again.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text_screen.h"
#include "platform/window/font.h"

namespace zemo::window {

inline constexpr int pageWidth = TextScreen::columns * glyphWidth;   // 640
inline constexpr int pageHeight = TextScreen::rows * glyphHeight;    // 400

// Display colour 0-63 as 0xRRGGBB: red 0xAA for bit 2 and 0x55 for bit 5,
// green bits 1 and 4, blue bits 0 and 3.
constexpr std::uint32_t displayRgb(int colour)
{
    const auto level = [colour](int high, int low) {
        return static_cast<std::uint32_t>(0xAA * ((colour >> high) & 1) + 0x55 * ((colour >> low) & 1));
    };
    return level(2, 5) << 16 | level(1, 4) << 8 | level(0, 3);
}
static_assert(displayRgb(20) == 0xAA5500 && displayRgb(63) == 0xFFFFFF && displayRgb(57) == 0x5555FF);

// Where the page stands in a window of a size: the largest whole scale that
// fits (at least 1), centred; a window smaller than the page shows its top left.
struct Layout {
    int scale = 1;
    int left = 0;
    int top = 0;
};
Layout layoutFor(int width, int height);

// 32-bit pixels to draw on, and the pixel value of each display colour in their format.
struct Target {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;  // pixels from one row to the next
    std::array<std::uint32_t, 64> colours{};
};

// A part of the target that was drawn.
struct Area {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

class PageRenderer {
public:
    explicit PageRenderer(const Cp437Font& font) : font_(font) {}

    // The target is new (another size, another buffer): the next draw draws all of it.
    void invalidate() { valid_ = false; }
    // Draws what changed on the visible page since the last draw; adds the
    // areas drawn to areas (after invalidate: the whole target, border and all).
    // Returns whether it drew anything.
    bool draw(const TextScreen& screen, bool blinkShown, Target& target, std::vector<Area>& areas);
    // Whether the page as last drawn has blinking cells, whose look the blink phase changes.
    bool hasBlinking() const { return blinking_; }
    const Layout& layout() const { return layout_; }

private:
    // A cell's character and the display colours it shows in, as drawn.
    static std::uint32_t lookOf(const Cell& c, const std::array<int, 16>& palette, bool blinkShown);
    void drawCell(int row, int column, std::uint32_t look, Target& target) const;

    const Cp437Font& font_;
    std::array<std::uint32_t, TextScreen::rows * TextScreen::columns> shown_{};
    Layout layout_;
    bool valid_ = false;
    bool blinking_ = false;
};

}  // namespace zemo::window
