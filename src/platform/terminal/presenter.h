#pragma once

// Draws the visible page of the screen model into the bytes a terminal
// needs. Keeps a copy of what the terminal shows, so that a frame carries
// only the cells that changed.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/terminal/colours.h"
#include "platform/text_screen.h"

namespace zemo::terminal {

// How the sixteen attributes reach the terminal's colours.
enum class ColourMode {
    basic,       // the terminal's own sixteen colours; the palette cannot be shown
    nearest256,  // each display colour as the nearest of the 256-colour cube and greys
    settable,    // the terminal's sixteen colours are set to the palette (OSC 4 / initc)
    direct,      // each display colour as 24-bit RGB
};

// What a terminal says of its colours.
struct ColourFacts {
    std::string colorTerm;     // $COLORTERM
    bool rgb = false;          // terminfo RGB (or Tc): takes 24-bit colour
    bool canSet = false;       // terminfo ccc with initc: colours can be redefined
    int colours = 8;           // terminfo colors
};
// Exact where the terminal can be told the colours, nearest where it has 256 of its own.
ColourMode chooseColourMode(const ColourFacts& facts);

// The terminal's control strings (xterm's by default).
struct Sequences {
    // Moves the cursor to row, column (1-based).
    std::function<std::string(int, int)> moveTo = [](int row, int column) {
        return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    };
    // Sets terminal colour 0-15 to an RGB value.
    std::function<std::string(int, Rgb)> setColour = [](int index, Rgb c) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string s = "\x1b]4;" + std::to_string(index) + ";rgb:";
        for (const std::uint8_t v : {c.r, c.g, c.b}) {
            s += hex[v >> 4];
            s += hex[v & 15];
            s += '/';
        }
        s.back() = '\x1b';
        return s + "\\";
    };
    std::string clear = "\x1b[H\x1b[2J";
    std::string resetColours = "\x1b[0m";
    // Gives back colours 0-15 set with setColour; "" for xterm's own reset of those set.
    std::string resetPalette;
    // The line-drawing set: made ready once, entered and left (terminfo enacs, smacs, rmacs).
    std::string enableLineDrawing;
    std::string enterLineDrawing;
    std::string exitLineDrawing;
};

// What characters the terminal can show.
struct Characters {
    // The locale's character set is UTF-8: every code as its glyph.
    bool utf8 = true;
    // Otherwise plain ASCII, and for lines and blocks the terminal's line-drawing
    // set, as terminfo acsc pairs it (a VT100 character, then the terminal's own).
    std::string lineDrawing;
};

// What stands for a code in a terminal without UTF-8: a character of the
// VT100 line-drawing set (0 for none), and the ASCII one to use without it.
struct Stand {
    char lineDrawing;
    char ascii;
};
Stand standInFor(std::uint8_t code);

class Presenter {
public:
    explicit Presenter(ColourMode mode, int colours = 256, Sequences seq = {}, Characters chars = {});

    // Appends to out what brings a terminal of termRows x termColumns from
    // what it shows to the visible page of screen. Returns whether it added anything.
    bool frame(const TextScreen& screen, int termRows, int termColumns, std::string& out);
    // The terminal's contents are unknown (start, resize, return from a stop): redraw all.
    void invalidate();

    // Rows of the terminal from the top down to the last that holds something
    // of the screen (a character or a coloured background) as last drawn; 0
    // when the screen is all black blanks.
    int contentRows() const { return contentRows_; }
    // The terminal row of the too-small notice (0: the screen is shown).
    int noticeRow() const { return noticeRow_; }
    // Where the screen's row 1, column 1 stands on the terminal (centred on a larger one).
    int topRow() const { return rowOffset_ + 1; }
    int leftColumn() const { return columnOffset_ + 1; }
    // Rows of the screen the terminal shows: 25, or 24 (row 25 stands in row 24
    // whenever it holds anything but blanks).
    int shownRows() const { return pageRows_; }
    // What gives back the terminal colours that frames have set.
    std::string paletteRestore() const;
    // The visible page as lines of text in the terminal's own colours, for
    // below the shell's screen: each row without its trailing blanks, and
    // the blank rows above the first and below the last left out ("" when
    // the page is all blanks).
    std::string pageText(const TextScreen& screen) const;

    // The terminal colour (0-15) that shows attribute a.
    static int terminalIndex(int attribute);

    // The smallest terminal that shows the screen.
    static constexpr int leastRows = TextScreen::rows - 1;
    static constexpr int leastColumns = TextScreen::columns;

private:
    std::uint32_t look(const Cell& c, const std::array<int, 16>& palette) const;
    void appendColours(std::uint32_t look, std::string& out) const;
    void appendColour(bool background, int value, std::string& out) const;
    void appendCharacter(std::uint8_t code, bool& lineDrawing, std::string& out) const;

    ColourMode mode_;
    int colours_;
    Sequences seq_;
    Characters chars_;
    std::array<char, 128> lineDrawing_{};  // the terminal's character for each VT100 one, or 0
    static constexpr std::uint32_t unknown = 0xFFFFFFFFu;
    std::array<std::uint32_t, TextScreen::rows * TextScreen::columns> shown_{};
    std::array<int, 16> shownPalette_{};
    std::uint16_t paletteSet_ = 0;  // terminal colours this program has changed
    bool valid_ = false;
    int shownRows_ = 0;
    int shownColumns_ = 0;
    int noticeRow_ = 0;
    int contentRows_ = 0;
    int pageRows_ = TextScreen::rows;
    int rowOffset_ = 0;
    int columnOffset_ = 0;
};

// The notice shown in a terminal too small for the screen, cut to its width.
std::string sizeNotice(int termRows, int termColumns);

}  // namespace zemo::terminal
