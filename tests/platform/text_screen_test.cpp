/*
 * Drives a TextScreen through its public calls and reads the result back as cells, row texts,
 * cursor position, pages and palette, with no terminal or window attached. Rows and columns count
 * from 1 on a page of 25 by 80, pages from 0. A print goes to the active page at the cursor in the
 * current colours, and it moves the cursor, so the order of locate, setColor and print decides
 * each result. Every test, and every case of a table, starts with a fresh screen.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"

namespace zemo {
namespace {

std::string rowOf(const TextScreen& s, int row) { return s.rowText(s.activePage(), row); }

struct Cursor {
    int row;
    int column;
};

// Where print puts a text and where the cursor ends.
TEST(TextScreenPrint, PlacesTextByTheRowRules)
{
    struct Case {
        const char* what;
        Cursor from;
        int length;
        bool endLine;
        Cursor firstChar;  // where the text's first character lands
        Cursor after;
    };
    // A text moves to the next row only if it does not fit and the cursor is past column 1. From
    // 3,40 there are 41 columns left for 90 characters, so it starts at 4,1, fills that row and
    // puts ten on row 5, leaving the cursor at column 11.
    const Case cases[] = {
        {"fits exactly into column 80, wraps the cursor", {1, 79}, 2, false, {1, 79}, {2, 1}},
        {"does not fit: starts on the next row", {1, 79}, 3, false, {2, 1}, {2, 4}},
        {"longer than a row from column 1 continues", {1, 1}, 100, false, {1, 1}, {2, 21}},
        {"longer than a row from mid-row starts anew and continues", {3, 40}, 90, false, {4, 1}, {5, 11}},
        {"filled column 80 then line end skips no row", {3, 1}, 80, true, {3, 1}, {4, 1}},
        {"line end after a short text", {3, 5}, 3, true, {3, 5}, {4, 1}},
        {"an empty text with line end", {3, 5}, 0, true, {3, 5}, {4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextScreen s;
        s.locate(c.from.row, c.from.column);
        std::string text;
        // The letters repeat only after 26, so a text begun in the wrong place shows another
        // letter: started at 3,40 it would have P at 4,1.
        for (int i = 0; i < c.length; ++i)
            text += static_cast<char>('A' + i % 26);
        s.print(text, c.endLine);
        if (c.length > 0) {
            EXPECT_EQ(s.cell(0, c.firstChar.row, c.firstChar.column).ch, 'A');
        }
        EXPECT_EQ(s.cursorRow(), c.after.row);
        EXPECT_EQ(s.cursorColumn(), c.after.column);
    }
}

TEST(TextScreenPrint, WholeRowsFromColumnOneLandOnOneRowEach)
{
    TextScreen s;
    const std::string a(80, 'a');
    const std::string b(80, 'b');
    // Filling column 80 already moves the cursor to the next row; a line end that moved it again
    // would leave a blank row between a and b.
    s.print(a, true);
    s.print(b, true);
    EXPECT_EQ(rowOf(s, 1), a);
    EXPECT_EQ(rowOf(s, 2), b);
    EXPECT_EQ(rowOf(s, 3), std::string(80, ' '));
    EXPECT_EQ(s.cursorRow(), 3);
}

TEST(TextScreenPrint, BelowTheTextWindowScrollsItButNotRow25)
{
    TextScreen s;
    s.locate(1, 1);
    s.print("top", true);
    s.locate(25, 1);
    s.print("bottom line");
    s.locate(24, 1);
    // Rows 1 to 24 scroll. The line end on row 24 moves "last" up to row 23, blanks row 24 and
    // leaves the cursor there.
    s.print("last", true);
    EXPECT_EQ(rowOf(s, 23).substr(0, 4), "last");
    EXPECT_EQ(rowOf(s, 24), std::string(80, ' '));
    EXPECT_EQ(rowOf(s, 1).substr(0, 3), std::string(3, ' '));  // "top" scrolled away
    EXPECT_EQ(rowOf(s, 25).substr(0, 11), "bottom line");
    EXPECT_EQ(s.cursorRow(), 24);
    EXPECT_EQ(s.cursorColumn(), 1);
}

TEST(TextScreenPrint, FormatsNumbers)
{
    struct Case {
        int n;
        bool twoColumns;
        const char* text;
    };
    // The two-column form pads on the left and puts % before a number that needs more room, so -10
    // becomes "%-10". The other form has a blank or minus in front and a blank behind.
    const Case cases[] = {
        {5, true, " 5"},   {12, true, "12"},   {100, true, "%100"}, {-10, true, "%-10"},
        {-5, true, "-5"},  {0, true, " 0"},    {5, false, " 5 "},   {-5, false, "-5 "},
        {12, false, " 12 "}, {0, false, " 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        TextScreen s;
        s.locate(2, 10);
        if (c.twoColumns)
            s.printNumber2(c.n);
        else
            s.printNumber(c.n);
        const std::string expected = c.text;
        // Column 10 is index 9. One column more is compared, to show that nothing follows the
        // text.
        EXPECT_EQ(rowOf(s, 2).substr(9, expected.size() + 1), expected + " ");
        EXPECT_EQ(s.cursorColumn(), 10 + static_cast<int>(expected.size()));
    }
}

TEST(TextScreenPrint, NumberThatDoesNotFitStartsOnTheNextRow)
{
    TextScreen s;
    // Only columns 77 to 80 are left, so the whole number moves, its blanks included.
    s.locate(1, 77);
    s.printNumber(1234);  // " 1234 " is six columns
    EXPECT_EQ(rowOf(s, 2).substr(0, 6), " 1234 ");
    EXPECT_EQ(rowOf(s, 1), std::string(80, ' '));
}

TEST(TextScreenPrint, WritesInTheCurrentColours)
{
    TextScreen s;
    s.setColor(14, 1);
    s.print("x");
    s.setColor(16 + 4);  // blinking red on the background already set
    s.print("y");
    EXPECT_EQ(s.cell(0, 1, 1).attr, 0x1E);
    // Colour 20 is 16 for blinking plus 4. Blinking sets bit 0x80 and background 1 stays as 0x10,
    // giving 0x94.
    EXPECT_EQ(s.cell(0, 1, 2).attr, 0x80 | 0x10 | 4);
}

TEST(TextScreenClear, FillsWithBlanksInTheCurrentBackground)
{
    TextScreen s;
    s.print("some text");
    s.locate(12, 40);
    s.setColor(15, 1);
    s.clear();
    for (int r = 1; r <= TextScreen::rows; ++r)
        for (int c = 1; c <= TextScreen::columns; ++c)
            ASSERT_EQ(s.cell(0, r, c), (Cell{' ', 0x1F})) << r << "," << c;
    EXPECT_EQ(s.cursorRow(), 1);
    EXPECT_EQ(s.cursorColumn(), 1);
}

TEST(TextScreenPages, OutputGoesToTheActivePageOnly)
{
    TextScreen s;
    s.setPages(1, 0);
    s.print("help page");
    EXPECT_EQ(s.rowText(1, 1).substr(0, 9), "help page");
    EXPECT_EQ(s.rowText(0, 1), std::string(80, ' '));
    EXPECT_EQ(s.visiblePage(), 0);
    s.setPages(0, 1);
    EXPECT_EQ(s.visiblePage(), 1);
    // init() must also blank page 1, which is not the active page at this point.
    s.init();
    EXPECT_EQ(s.activePage(), 0);
    EXPECT_EQ(s.visiblePage(), 0);
    EXPECT_EQ(s.rowText(1, 1), std::string(80, ' '));
}

TEST(TextScreenPalette, FailsWithoutAProgrammablePalette)
{
    struct Case {
        bool available;
        int attribute;
        int colour;
        bool ok;
    };
    const Case cases[] = {
        { true, 1, 42, true },
        { true, 15, 63, true },
        { false, 1, 42, false },
        { true, 1, 64, false },
        { true, 16, 1, false },
    };
    for (const auto& c : cases) {
        // One number names the case: attribute 15 with colour 63 shows as 1563.
        SCOPED_TRACE(c.attribute * 100 + c.colour);
        TextScreen s;
        s.setPaletteAvailable(c.available);
        EXPECT_EQ(s.setPalette(c.attribute, c.colour), c.ok);
        // A refused call must leave every entry at its default.
        auto expected = TextScreen::defaultPalette;
        if (c.ok)
            expected[static_cast<std::size_t>(c.attribute)] = c.colour;
        EXPECT_EQ(s.palette(), expected);
    }
}

}  // namespace
}  // namespace zemo
