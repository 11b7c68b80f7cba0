#pragma once

// How the EGA's 64 display colours look on a terminal.

#include <cstdint>

namespace zemo::terminal {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

// Display colour 0-63 (rgbRGB: bits 2-0 at two thirds, bits 5-3 at one third).
Rgb egaRgb(int displayColour);
// Colour n of the xterm 256-colour palette (16-231 the cube, 232-255 the greys).
Rgb xterm256Rgb(int n);
// A level 0-255 in the thousandths that initc takes, rounded up so that the
// terminal's own scaling back (n * 255 / 1000) gives the level again.
constexpr int thousandths(std::uint8_t level) { return (level * 1000 + 254) / 255; }
// The nearest of colours 16-255 (0-15 are left out: their look is the user's theme).
int nearest256(Rgb c);

}  // namespace zemo::terminal
