#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemo {

// One screen cell: a code page 437 character and its attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    constexpr bool operator==(const Cell&) const = default;
};

// The text from one code page 437 code, for print.
inline std::string cp(int code, int times = 1)
{
    return std::string(static_cast<std::size_t>(times < 0 ? 0 : times), static_cast<char>(code));
}

// The 80x25 colour text screen of a PC: two pages, a cursor, the current
// colours, and the sixteen-entry EGA palette. A presenter (terminal or dump)
// reads it; the player only writes it.
class TextScreen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;
    static constexpr int pages = 2;
    // Rows that print scrolls; row 25 is outside the text window.
    static constexpr int windowBottom = 24;
    using Page = std::array<std::array<Cell, columns>, rows>;

    TextScreen();

    // --- the services the player calls
    void init();
    void locate(std::optional<int> row, std::optional<int> column = std::nullopt);
    void setColor(std::optional<int> foreground, std::optional<int> background = std::nullopt);
    void print(std::string_view text, bool endLine = false);
    void printNumber2(int n);
    void printNumber(int n);
    void clear();
    bool setPalette(int attribute, int colour);
    void setPages(int active, int visible);

    // --- what presenters and tests read
    const Cell& cell(int page, int row, int column) const;
    const Page& page(int index) const { return pages_[static_cast<std::size_t>(clampPage(index))]; }
    int activePage() const { return active_; }
    int visiblePage() const { return visible_; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    int foreground() const { return foreground_; }
    int background() const { return background_; }
    std::uint8_t currentAttribute() const;
    // Display colour (0-63) of each attribute.
    const std::array<int, 16>& palette() const { return palette_; }
    // The text of a row of a page as code page 437 bytes (80 of them).
    std::string rowText(int page, int row) const;
    // Bumped by every change of a cell, page choice or palette entry.
    std::uint64_t revision() const { return revision_; }

    // Whether the display adapter can set its palette (terminal, --no-palette).
    void setPaletteAvailable(bool available) { paletteAvailable_ = available; }
    bool paletteAvailable() const { return paletteAvailable_; }

    // The EGA default mapping of the sixteen attributes.
    static constexpr std::array<int, 16> defaultPalette{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

private:
    static int clampPage(int p) { return p < 0 ? 0 : (p >= pages ? pages - 1 : p); }
    void put(std::uint8_t ch);
    void newLine();
    void scrollWindow();

    std::array<Page, pages> pages_{};
    std::array<int, 16> palette_ = defaultPalette;
    int active_ = 0;
    int visible_ = 0;
    int row_ = 1;
    int column_ = 1;
    int foreground_ = 7;
    int background_ = 0;
    bool paletteAvailable_ = true;
    bool justWrapped_ = false;  // the last character written went into column 80
    std::uint64_t revision_ = 0;
};

}  // namespace zemo
