#pragma once

// A small terminal for the tests: it takes what the program sends (cursor
// moves, clears, colours by the sixteen SGR numbers, OSC strings, the
// line-drawing set, UTF-8, xterm's alternate screen) and keeps the grid of
// cells a terminal would show, so a test can read the screen as the user sees it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace zemo::test {

struct VtCell {
    char32_t ch = U' ';
    int fg = 7;  // the terminal's colour 0-15 (SGR 30-37 and 90-97; bold brightens 30-37)
    int bg = 0;  // 0-7
    bool blink = false;
};

class VtScreen {
public:
    VtScreen(int rows, int columns) { resize(rows, columns); }

    void resize(int rows, int columns)
    {
        rows_ = rows;
        columns_ = columns;
        cells_.assign(static_cast<std::size_t>(rows * columns), VtCell{});
        row_ = column_ = 1;
    }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const VtCell& at(int row, int column) const
    {
        return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
    }
    // Row n (1-based) as UTF-8.
    std::string row(int n) const
    {
        std::string s;
        for (int c = 1; c <= columns_; ++c)
            appendUtf8(s, at(n, c).ch);
        return s;
    }
    // Where the cursor stands (1-based).
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    // Whether the alternate screen is shown.
    bool onAlternate() const { return alternate_; }

    // What it could not read (a sequence the program should not send), for the test to show.
    const std::string& oddities() const { return oddities_; }

    void feed(const std::string& bytes)
    {
        pending_ += bytes;
        std::size_t i = 0;
        while (i < pending_.size()) {
            const std::size_t used = step(pending_, i);
            if (used == 0)
                break;  // an unfinished sequence: wait for the rest
            i += used;
        }
        pending_.erase(0, i);
    }

private:
    // The VT100 line-drawing set, as the glyphs a UTF-8 terminal would draw.
    static char32_t lineDrawn(char c)
    {
        switch (c) {
        case 'j': return U'┘';
        case 'k': return U'┐';
        case 'l': return U'┌';
        case 'm': return U'└';
        case 'n': return U'┼';
        case 'q': return U'─';
        case 't': return U'├';
        case 'u': return U'┤';
        case 'v': return U'┴';
        case 'w': return U'┬';
        case 'x': return U'│';
        case 'a': return U'▒';
        case 'h': return U'░';
        case '0': return U'█';
        case '`': return U'◆';
        case '~': return U'·';
        default: return static_cast<unsigned char>(c);
        }
    }

    void put(char32_t ch)
    {
        if (wrapPending_) {
            wrapPending_ = false;
            column_ = 1;
            if (row_ < rows_)
                ++row_;
            else
                scroll();
        }
        VtCell& cell = cells_[static_cast<std::size_t>((row_ - 1) * columns_ + (column_ - 1))];
        cell = VtCell{ch, pen_.fg, pen_.bg, pen_.blink};
        if (column_ < columns_)
            ++column_;
        else
            wrapPending_ = true;  // as terminals do: the next character wraps
    }

    // xterm's 1049: the cursor kept and the alternate screen shown clear, or
    // the normal screen back as it was, with its cursor.
    void switchScreen(bool toAlternate)
    {
        if (toAlternate == alternate_)
            return;
        alternate_ = toAlternate;
        if (toAlternate) {
            savedCells_ = cells_;
            savedRow_ = row_;
            savedColumn_ = column_;
            cells_.assign(cells_.size(), VtCell{});
        } else {
            cells_ = savedCells_;
            row_ = savedRow_;
            column_ = savedColumn_;
        }
        wrapPending_ = false;
    }

    void scroll()
    {
        cells_.erase(cells_.begin(), cells_.begin() + columns_);
        cells_.resize(static_cast<std::size_t>(rows_ * columns_), VtCell{});
    }

    void sgr(const std::vector<int>& params)
    {
        if (params.empty()) {
            pen_ = VtCell{};
            bold_ = false;
            return;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int p = params[i];
            if (p == 0) {
                pen_ = VtCell{};
                bold_ = false;
            } else if (p == 1) {
                bold_ = true;
                if (pen_.fg < 8)
                    pen_.fg += 8;
            } else if (p == 5) {
                pen_.blink = true;
            } else if (p >= 30 && p <= 37) {
                pen_.fg = p - 30 + (bold_ ? 8 : 0);
            } else if (p >= 90 && p <= 97) {
                pen_.fg = p - 90 + 8;
            } else if (p >= 40 && p <= 47) {
                pen_.bg = p - 40;
            } else if (p == 38 || p == 48) {
                // 256 or direct colour: skip its arguments (the tests ask for the sixteen)
                oddities_ += "[SGR " + std::to_string(p) + "]";
                i += (i + 1 < params.size() && params[i + 1] == 2) ? 4 : 2;
            }
        }
    }

    // Takes one item from s at i; returns the bytes used, 0 when it is unfinished.
    std::size_t step(const std::string& s, std::size_t i)
    {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1b) {
            if (i + 1 >= s.size())
                return 0;
            const char c = s[i + 1];
            if (c == '[') {
                std::size_t j = i + 2;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?'))
                    ++j;
                if (j >= s.size())
                    return 0;
                const std::string body = s.substr(i + 2, j - i - 2);
                const bool question = !body.empty() && body[0] == '?';
                std::vector<int> params;
                if (!body.empty()) {
                    std::string number;
                    for (const char ch : body.substr(question ? 1 : 0) + ";") {
                        if (ch == ';') {
                            params.push_back(number.empty() ? 0 : std::stoi(number));
                            number.clear();
                        } else {
                            number += ch;
                        }
                    }
                }
                const char fin = s[j];
                if (fin == 'H') {
                    row_ = params.size() >= 1 && params[0] > 0 ? params[0] : 1;
                    column_ = params.size() >= 2 && params[1] > 0 ? params[1] : 1;
                    row_ = std::min(row_, rows_);
                    column_ = std::min(column_, columns_);
                    wrapPending_ = false;
                } else if (fin == 'J' && !params.empty() && params[0] == 2) {
                    cells_.assign(cells_.size(), VtCell{U' ', 7, pen_.bg, false});
                } else if (fin == 'm') {
                    sgr(params);
                } else if (question && (fin == 'h' || fin == 'l') &&
                           std::find(params.begin(), params.end(), 1049) != params.end()) {
                    switchScreen(fin == 'h');
                } else if (fin == 't' && !question) {
                    // window operations (the title kept and given back): nothing on the page
                } else if (!(question && (fin == 'h' || fin == 'l'))) {
                    oddities_ += "[CSI " + body + fin + "]";
                }
                return j + 1 - i;
            }
            if (c == ']') {
                // an operating system command (colours), up to BEL or ESC backslash
                for (std::size_t j = i + 2; j < s.size(); ++j) {
                    if (s[j] == '\a')
                        return j + 1 - i;
                    if (s[j] == 0x1b) {
                        if (j + 1 >= s.size())
                            return 0;
                        return j + 2 - i;
                    }
                }
                return 0;
            }
            if (c == '(' || c == ')') {
                if (i + 2 >= s.size())
                    return 0;
                if (c == '(')
                    g0LineDrawing_ = s[i + 2] == '0';
                return 3;
            }
            oddities_ += "[ESC " + std::string(1, c) + "]";
            return 2;
        }
        switch (b) {
        case '\r': column_ = 1; wrapPending_ = false; return 1;
        case '\n':
            wrapPending_ = false;
            if (row_ < rows_)
                ++row_;
            else
                scroll();
            return 1;
        case '\a':
        case 0x18: return 1;  // bell; CAN
        case 0x0e: shifted_ = true; return 1;   // SO: the G1 set, line drawing
        case 0x0f: shifted_ = false; return 1;  // SI
        default: break;
        }
        if (b < 0x20 || b == 0x7f) {
            oddities_ += "[" + std::to_string(b) + "]";
            return 1;
        }
        if (b < 0x80) {
            put(g0LineDrawing_ || shifted_ ? lineDrawn(static_cast<char>(b)) : static_cast<char32_t>(b));
            return 1;
        }
        std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (n == 1) {
            oddities_ += "[byte " + std::to_string(b) + "]";
            return 1;
        }
        if (i + n > s.size())
            return 0;
        char32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        put(cp);
        return n;
    }

    int rows_ = 0;
    int columns_ = 0;
    std::vector<VtCell> cells_;
    int row_ = 1;
    int column_ = 1;
    bool wrapPending_ = false;
    VtCell pen_;
    bool bold_ = false;
    bool g0LineDrawing_ = false;
    bool shifted_ = false;
    std::string pending_;
    std::string oddities_;
    bool alternate_ = false;
    std::vector<VtCell> savedCells_;  // the normal screen while the alternate one is shown
    int savedRow_ = 1;
    int savedColumn_ = 1;
};

}  // namespace zemo::test
