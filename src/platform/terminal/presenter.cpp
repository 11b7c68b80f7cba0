#include "platform/terminal/presenter.h"

#include <algorithm>

#include "platform/terminal/glyphs.h"

namespace zemo::terminal {

namespace {

// The PC's colour order (blue first) in the terminal's (red first).
constexpr std::array<int, 8> ansiOrder{0, 4, 2, 6, 1, 5, 3, 7};
static_assert(ansiOrder.size() == 8);

// A look packs what a cell shows: character, blink, and the two colours
// (display colours 0-63, or attributes where the terminal maps them itself).
constexpr std::uint32_t packLook(std::uint8_t ch, bool blink, int fg, int bg)
{
    return std::uint32_t{ch} | (blink ? 1u << 8 : 0u) | (static_cast<std::uint32_t>(fg & 63) << 16) |
           (static_cast<std::uint32_t>(bg & 63) << 24);
}
constexpr std::uint32_t coloursOf(std::uint32_t look) { return look & ~0xFFu; }

}  // namespace

ColourMode chooseColourMode(const ColourFacts& facts)
{
    if (facts.colorTerm == "truecolor" || facts.colorTerm == "24bit" || facts.rgb)
        return ColourMode::direct;
    if (facts.canSet && facts.colours >= 8)
        return ColourMode::settable;
    if (facts.colours >= 256)
        return ColourMode::nearest256;
    return ColourMode::basic;
}

std::string sizeNotice(int termRows, int termColumns)
{
    return "zemotra needs a terminal of at least 80x25; this one is " + std::to_string(termColumns) + "x" +
           std::to_string(termRows);
}

Presenter::Presenter(ColourMode mode, int colours, Sequences seq)
    : mode_(mode), colours_(colours), seq_(std::move(seq))
{
    shownPalette_.fill(-1);
    invalidate();
}

void Presenter::invalidate()
{
    valid_ = false;
    shown_.fill(unknown);
}

int Presenter::terminalIndex(int attribute)
{
    return ansiOrder[static_cast<std::size_t>(attribute & 7)] + (attribute & 8);
}

std::uint32_t Presenter::look(const Cell& c, const std::array<int, 16>& palette) const
{
    const int fg = c.attr & 15;
    const int bg = (c.attr >> 4) & 7;
    const bool blink = (c.attr & 0x80) != 0;
    if (mode_ == ColourMode::direct || mode_ == ColourMode::nearest256)
        return packLook(c.ch, blink, palette[static_cast<std::size_t>(fg)], palette[static_cast<std::size_t>(bg)]);
    return packLook(c.ch, blink, fg, bg);
}

void Presenter::appendColour(bool background, int value, std::string& out) const
{
    switch (mode_) {
    case ColourMode::direct: {
        const Rgb c = egaRgb(value);
        out += background ? ";48;2;" : ";38;2;";
        out += std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
        return;
    }
    case ColourMode::nearest256: {
        // the 64 display colours' nearest, worked out once
        static const std::array<int, 64> nearest = [] {
            std::array<int, 64> t{};
            for (int c = 0; c < 64; ++c)
                t[static_cast<std::size_t>(c)] = nearest256(egaRgb(c));
            return t;
        }();
        out += background ? ";48;5;" : ";38;5;";
        out += std::to_string(nearest[static_cast<std::size_t>(value & 63)]);
        return;
    }
    case ColourMode::basic:
    case ColourMode::settable: {
        const int ansi = ansiOrder[static_cast<std::size_t>(value & 7)];
        if (background)
            out += ";" + std::to_string(40 + ansi);
        else if ((value & 8) == 0)
            out += ";" + std::to_string(30 + ansi);
        else if (colours_ >= 16)
            out += ";" + std::to_string(90 + ansi);
        else
            out += ";1;" + std::to_string(30 + ansi);  // eight colours: bright by bold
        return;
    }
    }
}

void Presenter::appendColours(std::uint32_t lk, std::string& out) const
{
    out += "\x1b[0";
    if (lk & (1u << 8))
        out += ";5";
    appendColour(false, static_cast<int>((lk >> 16) & 63), out);
    appendColour(true, static_cast<int>((lk >> 24) & 63), out);
    out += 'm';
}

bool Presenter::frame(const TextScreen& screen, int termRows, int termColumns, std::string& out)
{
    const std::size_t before = out.size();
    if (termRows != shownRows_ || termColumns != shownColumns_) {
        shownRows_ = termRows;
        shownColumns_ = termColumns;
        invalidate();
    }

    if (termRows < TextScreen::rows || termColumns < TextScreen::columns) {
        if (!valid_) {
            const std::string text = sizeNotice(termRows, termColumns);
            noticeRow_ = std::max(1, (termRows + 1) / 2);
            const int column = std::max(1, (termColumns - static_cast<int>(text.size())) / 2 + 1);
            out += seq_.resetColours + seq_.clear + seq_.moveTo(noticeRow_, column) + text;
            valid_ = true;
            contentRows_ = 0;
        }
        return out.size() != before;
    }
    noticeRow_ = 0;

    const std::array<int, 16>& palette = screen.palette();
    if (!valid_) {
        out += seq_.resetColours + seq_.clear;
        valid_ = true;
    }
    if (mode_ == ColourMode::settable) {
        for (int a = 0; a < 16; ++a) {
            const int colour = palette[static_cast<std::size_t>(a)];
            if (shownPalette_[static_cast<std::size_t>(a)] == colour)
                continue;
            const int index = terminalIndex(a);
            out += seq_.setColour(index, egaRgb(colour));
            paletteSet_ = static_cast<std::uint16_t>(paletteSet_ | (1u << index));
        }
    }
    shownPalette_ = palette;

    const TextScreen::Page& page = screen.page(screen.visiblePage());
    std::uint32_t colours = unknown;
    int atRow = 0;
    int atColumn = 0;  // 0: where the cursor is, is not known
    contentRows_ = 0;
    for (int r = 1; r <= TextScreen::rows; ++r) {
        for (int c = 1; c <= TextScreen::columns; ++c) {
            const Cell& cell = page[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            if ((cell.ch != ' ' && cell.ch != 0 && cell.ch != 255) || (cell.attr & 0x70) != 0)
                contentRows_ = r;
            const std::uint32_t lk = look(cell, palette);
            std::uint32_t& shown = shown_[static_cast<std::size_t>((r - 1) * TextScreen::columns + (c - 1))];
            if (shown == lk)
                continue;
            if (atRow != r || atColumn != c)
                out += seq_.moveTo(r, c);
            if (coloursOf(lk) != colours) {
                appendColours(lk, out);
                colours = coloursOf(lk);
            }
            appendUtf8(out, cp437ToUnicode(cell.ch));
            shown = lk;
            atRow = r;
            atColumn = c < TextScreen::columns ? c + 1 : 0;  // past the last column the terminal waits to wrap
        }
    }
    if (out.size() != before && colours != unknown)
        out += seq_.resetColours;
    return out.size() != before;
}

std::string Presenter::paletteRestore() const
{
    if (paletteSet_ == 0)
        return {};
    std::string s = "\x1b]104";
    for (int i = 0; i < 16; ++i)
        if (paletteSet_ & (1u << i))
            s += ";" + std::to_string(i);
    return s + "\x1b\\";
}

}  // namespace zemo::terminal
