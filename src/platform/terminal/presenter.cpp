#include "platform/terminal/presenter.h"

#include <algorithm>
#include <string_view>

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

// What each code shows as in plain ASCII. The half blocks are blanks: the
// cell keeps its background, so a panel's or a button's half-row edge
// becomes a whole row of it.
constexpr std::string_view asciiStandIns =
    " oo****o#o#*****"   // 0-15: faces, suits, dots, ♪, ☼
    "><|!PS-|^v><L-^v"   // 16-31: triangles, arrows, ¶, §
    " !\"#$%&'()*+,-./"  // 32-127: themselves
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"   // 127: the house
    "CueaaaaceeeiiiAA"   // 128-175: letters with accents, currency, punctuation
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ":%#|++++++|+++++"   // 176-223: shades, box lines, blocks
    "++++-++++++++=++"
    "+++++++++++#    "
    "aBGpSsutFOOd8fen"   // 224-239: Greek letters and signs
    "=+><()/~o..vn2# ";  // 240-255
static_assert(asciiStandIns.size() == 256);

// The VT100 line-drawing character of each line and block code (double lines as single ones).
struct LineDrawn {
    std::uint8_t code;
    char vt100;
};
constexpr std::array<LineDrawn, 44> lineDrawn{{
    {176, 'h'}, {177, 'a'}, {178, 'a'},  // shades: board, checker board
    {179, 'x'}, {180, 'u'}, {181, 'u'}, {182, 'u'}, {183, 'k'}, {184, 'k'}, {185, 'u'}, {186, 'x'},
    {187, 'k'}, {188, 'j'}, {189, 'j'}, {190, 'j'}, {191, 'k'}, {192, 'm'}, {193, 'v'}, {194, 'w'},
    {195, 't'}, {196, 'q'}, {197, 'n'}, {198, 't'}, {199, 't'}, {200, 'm'}, {201, 'l'}, {202, 'v'},
    {203, 'w'}, {204, 't'}, {205, 'q'}, {206, 'n'}, {207, 'v'}, {208, 'v'}, {209, 'w'}, {210, 'w'},
    {211, 'm'}, {212, 'm'}, {213, 'l'}, {214, 'l'}, {215, 'n'}, {216, 'n'}, {217, 'j'}, {218, 'l'},
    {219, '0'},  // full block
}};
static_assert(lineDrawn.size() == 44);

// A blank shows nothing of its own: a row of them shows only its background.
constexpr bool blank(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }

}  // namespace

Stand standInFor(std::uint8_t code)
{
    for (const LineDrawn& l : lineDrawn)
        if (l.code == code)
            return {l.vt100, asciiStandIns[code]};
    return {0, asciiStandIns[code]};
}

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
    const std::string least = std::to_string(Presenter::leastColumns) + "x" + std::to_string(Presenter::leastRows);
    const std::string size = std::to_string(termColumns) + "x" + std::to_string(termRows);
    const auto width = static_cast<std::size_t>(std::max(termColumns, 1));
    std::string text = "zemotra needs a terminal of at least " + least + "; this one is " + size;
    if (text.size() > width)
        text = "zemotra needs " + least + ", not " + size;
    if (text.size() > width)
        text.resize(width);  // never wrapped
    return text;
}

Presenter::Presenter(ColourMode mode, int colours, Sequences seq, Characters chars)
    : mode_(mode), colours_(colours), seq_(std::move(seq)), chars_(std::move(chars))
{
    shownPalette_.fill(-1);
    if (!seq_.enterLineDrawing.empty() && !seq_.exitLineDrawing.empty())
        for (std::size_t i = 0; i + 1 < chars_.lineDrawing.size(); i += 2) {
            const auto vt100 = static_cast<unsigned char>(chars_.lineDrawing[i]);
            const auto own = static_cast<unsigned char>(chars_.lineDrawing[i + 1]);
            if (vt100 < lineDrawing_.size() && own > 32 && own < 127)
                lineDrawing_[vt100] = static_cast<char>(own);
        }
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

void Presenter::appendCharacter(std::uint8_t code, bool& lineDrawing, std::string& out) const
{
    if (chars_.utf8) {
        appendUtf8(out, cp437ToUnicode(code));
        return;
    }
    // Nothing but ASCII, and the line-drawing set where the terminal has the character.
    const Stand stand = standInFor(code);
    const char own = stand.lineDrawing ? lineDrawing_[static_cast<unsigned char>(stand.lineDrawing)] : 0;
    if (own != 0) {
        if (!lineDrawing)
            out += seq_.enterLineDrawing;
        lineDrawing = true;
        out += own;
        return;
    }
    if (lineDrawing)
        out += seq_.exitLineDrawing;
    lineDrawing = false;
    out += stand.ascii;
}

bool Presenter::frame(const TextScreen& screen, int termRows, int termColumns, std::string& out)
{
    const std::size_t before = out.size();
    if (termRows != shownRows_ || termColumns != shownColumns_) {
        shownRows_ = termRows;
        shownColumns_ = termColumns;
        invalidate();
    }

    if (termRows < leastRows || termColumns < leastColumns) {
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
    const TextScreen::Page& page = screen.page(screen.visiblePage());
    if (!valid_) {
        // The screen in the middle of a larger terminal; on one of 24 rows, rows 1-24.
        pageRows_ = std::min(termRows, TextScreen::rows);
        rowOffset_ = (termRows - pageRows_) / 2;
        columnOffset_ = (termColumns - TextScreen::columns) / 2;
        out += seq_.resetColours + seq_.enableLineDrawing + seq_.clear;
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

    // Row 25, which the player's print window never reaches, takes row 24's
    // place on a terminal of 24 rows whenever it holds anything but blanks.
    int lastSource = pageRows_;
    if (pageRows_ < TextScreen::rows) {
        const auto& last = page[TextScreen::rows - 1];
        if (std::any_of(last.begin(), last.end(), [](const Cell& c) { return !blank(c.ch); }))
            lastSource = TextScreen::rows;
    }

    std::uint32_t colours = unknown;
    bool lineDrawing = false;
    int atRow = 0;
    int atColumn = 0;  // 0: where the cursor is, is not known
    contentRows_ = 0;
    for (int r = 1; r <= pageRows_; ++r) {
        const int source = r == pageRows_ ? lastSource : r;
        for (int c = 1; c <= TextScreen::columns; ++c) {
            const Cell& cell = page[static_cast<std::size_t>(source - 1)][static_cast<std::size_t>(c - 1)];
            if (!blank(cell.ch) || (cell.attr & 0x70) != 0)
                contentRows_ = rowOffset_ + r;
            const std::uint32_t lk = look(cell, palette);
            std::uint32_t& shown = shown_[static_cast<std::size_t>((r - 1) * TextScreen::columns + (c - 1))];
            if (shown == lk)
                continue;
            if (atRow != r || atColumn != c)
                out += seq_.moveTo(rowOffset_ + r, columnOffset_ + c);
            if (coloursOf(lk) != colours) {
                appendColours(lk, out);
                colours = coloursOf(lk);
            }
            appendCharacter(cell.ch, lineDrawing, out);
            shown = lk;
            atRow = r;
            // past the terminal's last column it waits to wrap: where it stands is not known
            atColumn = columnOffset_ + c < termColumns ? c + 1 : 0;
        }
    }
    if (lineDrawing)
        out += seq_.exitLineDrawing;
    if (out.size() != before && colours != unknown)
        out += seq_.resetColours;
    return out.size() != before;
}

std::string Presenter::pageText(const TextScreen& screen) const
{
    const TextScreen::Page& page = screen.page(screen.visiblePage());
    std::string out;
    std::size_t pendingLines = 0;  // blank rows, written only when a row with text follows
    for (const auto& row : page) {
        std::size_t end = row.size();
        while (end > 0 && blank(row[end - 1].ch))
            --end;
        if (end == 0) {
            if (!out.empty())
                ++pendingLines;
            continue;
        }
        for (; pendingLines > 0; --pendingLines)
            out += "\r\n";
        bool lineDrawing = false;
        for (std::size_t c = 0; c < end; ++c)
            appendCharacter(blank(row[c].ch) ? std::uint8_t{' '} : row[c].ch, lineDrawing, out);
        if (lineDrawing)
            out += seq_.exitLineDrawing;
        out += "\r\n";
    }
    return out;
}

std::string Presenter::paletteRestore() const
{
    if (paletteSet_ == 0)
        return {};
    if (!seq_.resetPalette.empty())
        return seq_.resetPalette;
    std::string s = "\x1b]104";
    for (int i = 0; i < 16; ++i)
        if (paletteSet_ & (1u << i))
            s += ";" + std::to_string(i);
    return s + "\x1b\\";
}

}  // namespace zemo::terminal
