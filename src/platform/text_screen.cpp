/*
 * Keeps the pages of character cells and turns printed text into cell writes, wraps and scrolls.
 * print hands its bytes one by one to put, which writes at the cursor on the active page; at a
 * row's end newLine moves down or has scrollWindow shift the page. The colours become an attribute
 * only when a cell is written, so setColor leaves the cells already there alone. A reader can
 * watch revision_ to learn that something visible changed; moving the cursor or choosing a colour
 * does not raise it.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstdlib>

namespace zemo {

namespace {

int clampTo(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

}  // namespace

TextScreen::TextScreen() { init(); }

void TextScreen::init()
{
    for (auto& pg : pages_)
        for (auto& r : pg)
            r.fill(Cell{});
    palette_ = defaultPalette;
    active_ = 0;
    visible_ = 0;
    row_ = 1;
    column_ = 1;
    foreground_ = 7;
    background_ = 0;
    justWrapped_ = false;
    // The count goes on instead of back to 0, so a reader holding an older value still notices the
    // reset.
    ++revision_;
}

void TextScreen::locate(std::optional<int> row, std::optional<int> column)
{
    if (row)
        row_ = clampTo(*row, 1, rows);
    if (column)
        column_ = clampTo(*column, 1, columns);
    // After a move, an empty print with endLine must step down again, so the wrap is forgotten.
    justWrapped_ = false;
}

void TextScreen::setColor(std::optional<int> foreground, std::optional<int> background)
{
    // Foreground keeps 0-31, where 16 adds blink; a background of 8 becomes 0.
    if (foreground)
        foreground_ = *foreground & 31;
    if (background)
        background_ = *background & 7;
}

std::uint8_t TextScreen::currentAttribute() const
{
    // Foreground 20 on background 1 gives 4 | 0x10, then 0x80 for blink: 0x94.
    int attr = (foreground_ & 15) | ((background_ & 7) << 4);
    if (foreground_ & 16)
        attr |= 0x80;
    return static_cast<std::uint8_t>(attr);
}

void TextScreen::scrollWindow()
{
    auto& pg = pages_[static_cast<std::size_t>(active_)];
    for (int r = 1; r < windowBottom; ++r)
        pg[static_cast<std::size_t>(r - 1)] = pg[static_cast<std::size_t>(r)];
    // The freed row takes the current colours, not those of the row that left.
    pg[windowBottom - 1].fill(Cell{' ', currentAttribute()});
    ++revision_;
}

// To column 1 of the next row; below the text window the window scrolls.
// Row 25 lies outside the window: a line end there stays on row 25.
void TextScreen::newLine()
{
    column_ = 1;
    if (row_ < windowBottom)
        ++row_;
    else if (row_ == windowBottom)
        scrollWindow();
}

void TextScreen::put(std::uint8_t ch)
{
    Cell& c = pages_[static_cast<std::size_t>(active_)][static_cast<std::size_t>(row_ - 1)]
                    [static_cast<std::size_t>(column_ - 1)];
    const Cell next{ch, currentAttribute()};
    // Writing what is already there is no change, so redrawing the same text causes no new
    // revision.
    if (!(c == next)) {
        c = next;
        ++revision_;
    }
    if (column_ == columns) {
        newLine();
        justWrapped_ = true;
    } else {
        ++column_;
        justWrapped_ = false;
    }
}

void TextScreen::print(std::string_view text, bool endLine)
{
    // At column 70 a text of 11 ends in column 80 and stays; one of 12 moves down first. From
    // column 1 a longer text is left to wrap in put.
    const int length = static_cast<int>(text.size());
    // A text that does not fit in the rest of the row starts on the next one.
    if (length > 0 && column_ != 1 && column_ + length - 1 > columns)
        newLine();
    for (const char ch : text)
        put(static_cast<std::uint8_t>(ch));
    // A text that ended in column 80 has already moved to the next row.
    if (endLine && !justWrapped_)
        newLine();
    // Without endLine the flag stays set, so a later empty print with endLine adds no blank row.
    if (endLine)
        justWrapped_ = false;
}

// Pads to two places and marks wider values: 5 gives " 5", 42 gives "42", 123 gives "%123".
void TextScreen::printNumber2(int n)
{
    std::string digits = std::to_string(n);
    if (digits.size() > 2)
        digits = "%" + digits;
    else if (digits.size() < 2)
        digits = " " + digits;
    print(digits);
}

void TextScreen::printNumber(int n)
{
    // Widened first, since the lowest int has no positive counterpart in int.
    const long long v = n;
    print((v < 0 ? "-" : " ") + std::to_string(std::llabs(v)) + " ");
}

void TextScreen::clear()
{
    // Clears the active page only, row 25 included.
    auto& pg = pages_[static_cast<std::size_t>(active_)];
    for (auto& r : pg)
        r.fill(Cell{' ', currentAttribute()});
    row_ = 1;
    column_ = 1;
    justWrapped_ = false;
    ++revision_;
}

bool TextScreen::setPalette(int attribute, int colour)
{
    if (!paletteAvailable_ || attribute < 0 || attribute > 15 || colour < 0 || colour > 63)
        return false;
    palette_[static_cast<std::size_t>(attribute)] = colour;
    ++revision_;
    return true;
}

void TextScreen::setPages(int active, int visible)
{
    active_ = clampPage(active);
    visible_ = clampPage(visible);
    ++revision_;
}

const Cell& TextScreen::cell(int page, int row, int column) const
{
    // Static, because a reference to it is returned and must outlive the call.
    static const Cell outside{};
    if (row < 1 || row > rows || column < 1 || column > columns)
        return outside;
    return pages_[static_cast<std::size_t>(clampPage(page))][static_cast<std::size_t>(row - 1)]
                 [static_cast<std::size_t>(column - 1)];
}

std::string TextScreen::rowText(int page, int row) const
{
    std::string text;
    text.reserve(columns);
    for (int c = 1; c <= columns; ++c)
        text.push_back(static_cast<char>(cell(page, row, c).ch));
    return text;
}

}  // namespace zemo
