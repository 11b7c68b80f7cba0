/*
 * Paints a text page into 32-bit pixels, touching only cells whose look differs from what was last
 * drawn. For each cell, draw packs the character and its resolved colours into one number,
 * compares it with the one kept in shown_, and calls drawCell where they differ. While valid_ is
 * false it first takes the layout from the target's size and clears shown_, so every cell is
 * painted. A target of another size or buffer therefore needs invalidate before the next draw.
 */
#include "platform/window/page_renderer.h"

#include <algorithm>

namespace zemo::window {

namespace {

constexpr std::uint8_t blinkBit = 0x80;

}  // namespace

// A 1300x900 window gives scale min(2, 2) = 2, left (1300 - 1280) / 2 = 10 and top (900 - 800) / 2
// = 50.
Layout layoutFor(int width, int height)
{
    Layout l;
    l.scale = std::max(1, std::min(width / pageWidth, height / pageHeight));
    l.left = std::max(0, (width - pageWidth * l.scale) / 2);
    l.top = std::max(0, (height - pageHeight * l.scale) / 2);
    return l;
}

std::uint32_t PageRenderer::lookOf(const Cell& c, const std::array<int, 16>& palette, bool blinkShown)
{
    // The mask 7 leaves out the blink bit, so a background comes from the first eight palette
    // registers only.
    const int back = palette[static_cast<std::size_t>((c.attr >> 4) & 7)];
    int fore = palette[static_cast<std::size_t>(c.attr & 15)];
    // A blinking cell shows only its background while the blink is off.
    if ((c.attr & blinkBit) && !blinkShown)
        fore = back;
    // Holding colours after the palette lookup, not the attribute, makes a palette change redraw
    // just the cells it affects.
    return std::uint32_t{c.ch} | static_cast<std::uint32_t>(fore & 63) << 8 | static_cast<std::uint32_t>(back & 63) << 16
        | 1U << 24;  // never 0, the look of nothing drawn yet
}

void PageRenderer::drawCell(int row, int column, std::uint32_t look, Target& target) const
{
    const Glyph& glyph = font_.glyphs[look & 0xFF];
    const std::uint32_t fore = target.colours[(look >> 8) & 63];
    const std::uint32_t back = target.colours[(look >> 16) & 63];
    const int s = layout_.scale;
    const int x0 = layout_.left + column * glyphWidth * s;
    const int y0 = layout_.top + row * glyphHeight * s;
    const int xEnd = std::min(target.width, x0 + glyphWidth * s);
    for (int gy = 0; gy < glyphHeight; ++gy) {
        const std::uint8_t bits = glyph[static_cast<std::size_t>(gy)];
        for (int k = 0; k < s; ++k) {
            const int y = y0 + gy * s + k;
            // Rows only go down from here, so nothing further of the cell can be inside the
            // target.
            if (y >= target.height)
                return;
            std::uint32_t* line = target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch;
            // At scale 2, the sixth pixel across has (x - x0) / s = 2 and tests bit 0x20.
            for (int x = x0; x < xEnd; ++x)
                line[x] = (bits & (0x80U >> ((x - x0) / s))) ? fore : back;
        }
    }
}

bool PageRenderer::draw(const TextScreen& screen, bool blinkShown, Target& target, std::vector<Area>& areas)
{
    if (!target.pixels || target.width <= 0 || target.height <= 0)
        return false;
    const bool all = !valid_;
    if (all) {
        layout_ = layoutFor(target.width, target.height);
        for (int y = 0; y < target.height; ++y)
            std::fill_n(target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch, target.width, target.colours[0]);
        shown_.fill(0);
        valid_ = true;
        areas.push_back({0, 0, target.width, target.height});
    }
    const TextScreen::Page& page = screen.page(screen.visiblePage());
    const auto& palette = screen.palette();
    const int s = layout_.scale;
    bool drew = all;
    bool blinking = false;
    for (int r = 0; r < TextScreen::rows; ++r) {
        int first = -1;
        int last = -1;
        for (int c = 0; c < TextScreen::columns; ++c) {
            const Cell& cell = page[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            // Noted before the unchanged cells are skipped, since they blink too.
            blinking = blinking || (cell.attr & blinkBit);
            const std::uint32_t look = lookOf(cell, palette, blinkShown);
            std::uint32_t& shown = shown_[static_cast<std::size_t>(r * TextScreen::columns + c)];
            if (look == shown)
                continue;
            shown = look;
            drawCell(r, c, look, target);
            if (first < 0)
                first = c;
            last = c;
        }
        // After a full redraw the whole target is already in areas.
        if (first >= 0 && !all) {
            // One area a row: from the first cell drawn to the last, inside the target.
            Area a{layout_.left + first * glyphWidth * s, layout_.top + r * glyphHeight * s,
                   (last - first + 1) * glyphWidth * s, glyphHeight * s};
            // Cells beyond the target's edge leave a width or height of zero or less, and such an
            // area is dropped.
            a.w = std::min(a.w, target.width - a.x);
            a.h = std::min(a.h, target.height - a.y);
            if (a.w > 0 && a.h > 0)
                areas.push_back(a);
            drew = true;
        }
    }
    blinking_ = blinking;
    return drew;
}

}  // namespace zemo::window
