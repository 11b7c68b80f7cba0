/*
 * Writes a TextScreen's visible page and palette as plain text, each line ended by a newline. Rows
 * and columns are counted from 1, as the screen's own calls expect.
 */
#include "platform/headless/dumps.h"

#include "platform/cp437.h"

namespace zemo {

std::string screenDump(const TextScreen& screen)
{
    std::string out;
    for (int row = 1; row <= TextScreen::rows; ++row) {
        out += cp437ToUtf8(screen.rowText(screen.visiblePage(), row));
        out += '\n';
    }
    return out;
}

std::string attrsDump(const TextScreen& screen)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Two digits for each cell and a newline for each row: 25 * (80 * 2 + 1) = 4025 bytes.
    out.reserve(TextScreen::rows * (TextScreen::columns * 2 + 1));
    for (int row = 1; row <= TextScreen::rows; ++row) {
        for (int column = 1; column <= TextScreen::columns; ++column) {
            const std::uint8_t a = screen.cell(screen.visiblePage(), row, column).attr;
            // High half first: attribute 0x1F becomes "1F".
            out += hex[a >> 4];
            out += hex[a & 15];
        }
        out += '\n';
    }
    return out;
}

std::string paletteDump(const TextScreen& screen)
{
    std::string out;
    for (const int colour : screen.palette()) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(colour);
    }
    out += '\n';
    return out;
}

}  // namespace zemo
