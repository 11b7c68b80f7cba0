/*
 * Turns EGA display colours and xterm palette numbers into 8-bit RGB by bit arithmetic and small
 * tables, and goes back from RGB to a palette number by trying xterm256Rgb on each candidate.
 */
#include "platform/terminal/colours.h"

#include <array>

namespace zemo::terminal {

Rgb egaRgb(int displayColour)
{
    const int c = displayColour & 63;
    // Colour 20 (binary 010100) has bits 4 and 2 set: red 0xAA, green 0x55, blue 0.
    auto level = [c](int high, int low) {
        return static_cast<std::uint8_t>(((c >> high) & 1) * 0xAA + ((c >> low) & 1) * 0x55);
    };
    return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

Rgb xterm256Rgb(int n)
{
    // The sixteen system colours as xterm shows them by default.
    static constexpr std::array<Rgb, 16> system{{
        {0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0}, {0, 0, 238}, {205, 0, 205}, {0, 205, 205},
        {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {92, 92, 255},
        {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    }};
    static_assert(system.size() == 16);
    // The six steps of each axis of the colour cube.
    static constexpr std::array<std::uint8_t, 6> cube{0, 95, 135, 175, 215, 255};
    static_assert(cube.size() == 6);

    n &= 255;
    if (n < 16)
        return system[static_cast<std::size_t>(n)];
    if (n < 232) {
        // Red varies slowest: n = 110 gives i = 94, steps 2, 3 and 4, so 135, 175, 215.
        const int i = n - 16;
        return Rgb{cube[static_cast<std::size_t>(i / 36)], cube[static_cast<std::size_t>(i / 6 % 6)],
                   cube[static_cast<std::size_t>(i % 6)]};
    }
    // Runs from 8 at 232 to 238 at 255, so it fits the byte.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (n - 232));
    return Rgb{grey, grey, grey};
}

int nearest256(Rgb c)
{
    int best = 16;
    long bestDistance = -1;
    for (int n = 16; n < 256; ++n) {
        const Rgb t = xterm256Rgb(n);
        const long dr = long{t.r} - c.r;
        const long dg = long{t.g} - c.g;
        const long db = long{t.b} - c.b;
        const long d = dr * dr + dg * dg + db * db;
        // A tie keeps the lower number, hence a cube colour before a grey.
        if (bestDistance < 0 || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace zemo::terminal
