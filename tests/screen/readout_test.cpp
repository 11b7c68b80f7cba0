/*
 * Checks the large digits, the control marks, the minute marker and the disc length display. A
 * Readout starts with the main screen and a lit minute bar, and its q method plants a Q record
 * that refreshReadout turns into digits, marks, a position in seconds and a marker column. The
 * glyph table is the test's own copy of the shapes, so drawn digits are compared with it cell by
 * cell. Values that are no decimal digit are fed in on purpose, as are minutes beyond the bar.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "screen/screen.h"
#include "screen_setup.h"

namespace zemo::test::screens {
namespace {

// The glyph of each digit, by code, rows 9, 10 and 11.
using Glyph = std::array<std::array<int, 3>, 3>;
// Each digit is three rows of three code page 437 characters, indexed by digit, row and column.
// Code 32 is a real blank that has to be drawn, because the cells may still hold another digit.
const std::array<Glyph, 10> glyphs{{
    {{{218, 196, 191}, {179, 32, 179}, {192, 196, 217}}},
    {{{32, 191, 32}, {32, 179, 32}, {32, 193, 32}}},
    {{{218, 196, 191}, {218, 196, 217}, {192, 196, 196}}},
    {{{218, 196, 191}, {32, 196, 180}, {192, 196, 217}}},
    {{{194, 32, 218}, {192, 196, 197}, {32, 32, 193}}},
    {{{218, 196, 32}, {192, 196, 191}, {196, 196, 217}}},
    {{{218, 196, 32}, {195, 196, 191}, {192, 196, 217}}},
    {{{218, 196, 191}, {32, 32, 179}, {32, 32, 193}}},
    {{{218, 196, 191}, {195, 196, 180}, {192, 196, 217}}},
    {{{218, 196, 191}, {192, 196, 180}, {32, 196, 217}}},
}};

// Joins the three characters of one glyph row. Digit must be 0 to 9 and row 0 to 2, as the array
// access does not check them; row 0 belongs to screen row 9.
std::string glyphRow(int digit, int row)
{
    std::string text;
    for (const int code : glyphs[static_cast<std::size_t>(digit)][static_cast<std::size_t>(row)])
        text += cp(code);
    return text;
}

void expectGlyph(const TextScreen& screen, int column, int digit, int attr)
{
    for (int r = 0; r < 3; ++r)
        expectRun(screen, 0, {9 + r, column, glyphRow(digit, r), attr});
}

// A main screen with a disc of the given length set up on the bar.
struct Readout : ScreenPlayer {
    explicit Readout(int lastBarMinute = 74)
    {
        drawMainScreen(w);
        w.s.lastBarMinute = lastBarMinute;
        screen.setColor(7, 0);
        screen.locate(5, 1);
        // One cell per minute including minute 0, so the default 74 lights columns 1 to 75.
        screen.print(cp(254, lastBarMinute + 1));
    }
    // A Q record: control, track, index, track minute, second, frame, 0, disc minute, second, frame.
    void q(std::array<int, 10> bytes)
    {
        // subQ is filled from index 1, so the track byte lands in subQ[2] and the disc minute and
        // second in subQ[8] and subQ[9].
        for (int k = 1; k <= 10; ++k)
            w.s.subQ[k] = bytes[static_cast<std::size_t>(k - 1)];
    }
};

TEST(ScreenReadout, EveryDigitGlyphFillsItsNineCells)
{
    for (int digit = 0; digit <= 9; ++digit) {
        SCOPED_TRACE(digit);
        Readout t;
        t.screen.setColor(15, 0);
        // Leave something in the cells so that the blanks of the glyph must overwrite it.
        for (int r = 9; r <= 11; ++r) {
            t.screen.locate(r, 25);
            t.screen.print("###");
        }
        drawBigDigit(t.w, 25, digit);
        expectGlyph(t.screen, 25, digit, 0x0F);
    }
}

TEST(ScreenReadout, ValuesThatAreNoDigitDrawNothing)
{
    // A value above 9 is not split into digits or cut down to one: 16 and 123 leave the 8 standing
    // as it was.
    for (const int value : {10, 15, 16, 99, 123, -1}) {
        SCOPED_TRACE(value);
        Readout t;
        t.screen.setColor(15, 0);
        drawBigDigit(t.w, 15, 8);
        drawBigDigit(t.w, 15, value);
        expectGlyph(t.screen, 15, 8, 0x0F);
        // The halves of a pair are independent. The left value is skipped, while the 3 is still
        // drawn four columns further right.
        drawDigitPair(t.w, 15, value, 3);
        expectGlyph(t.screen, 15, 8, 0x0F);
        expectGlyph(t.screen, 19, 3, 0x0F);
    }
}

TEST(ScreenReadout, ControlMarksShowTheKindOfBlockAndTheCopyBit)
{
    struct Case {
        int control;
        int row9;
        int row11;
    };
    // Bit 0x20 alone decides the mark on row 11. Row 9 goes by the other three high bits: 0x10
    // gives 249, 0x40 an asterisk, 0xC0 code 240, and other patterns a blank. So 0xE1 is 0xC0 plus
    // 0x20 and shows both marks.
    const std::vector<Case> cases{
        {0x01, ' ', ' '}, {0x21, ' ', 249}, {0x11, 249, ' '}, {0x41, '*', ' '},
        {0xC1, 240, ' '}, {0x51, ' ', ' '}, {0x81, ' ', ' '}, {0x31, 249, 249},
        {0xE1, 240, 249}, {0xFF, ' ', 249},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.control);
        Readout t;
        t.screen.setColor(15, 0);
        // The cells are dirtied first, so a case that expects a blank proves that the mark is
        // overwritten.
        t.screen.locate(9, 4);
        t.screen.print("##");
        t.screen.locate(11, 4);
        t.screen.print("#");
        t.q({c.control, 1, 1, 0, 2, 0, 0, 0, 4, 0});
        refreshReadout(t.w);
        expectRun(t.screen, 0, {9, 4, cp(c.row9), 0x0A});
        expectRun(t.screen, 0, {11, 4, cp(c.row11), 0x0A});
    }
}

TEST(ScreenReadout, RefreshDrawsFourPairsAndFollowsTheDiscTime)
{
    struct Case {
        int showTrackTime;
        std::array<int, 10> q;
        std::array<int, 8> digits;  // track, index, minute, second; -1 leaves the cells
        int positionSeconds;
        int markerColumn;
    };
    // The time bytes are binary-coded decimal: 0x12 and 0x34 are 12:34, or 12 * 60 + 34 = 754
    // seconds, with the marker in column 13. Showing track time changes the digits, not the
    // position. Minute 76 lies past the bar's last minute 74, so the marker stops in column 75
    // though the position is still 4560. In 0xA5 the high half is no digit and stays blank, while
    // the 5 is drawn.
    const std::vector<Case> cases{
        {0, {0x01, 0x07, 0x01, 0x00, 0x03, 0, 0, 0x12, 0x34, 0}, {0, 7, 0, 1, 1, 2, 3, 4}, 754, 13},
        {-1, {0x01, 0x07, 0x01, 0x00, 0x03, 0, 0, 0x12, 0x34, 0}, {0, 7, 0, 1, 0, 0, 0, 3}, 754, 13},
        {0, {0x01, 0xA5, 0x01, 0x00, 0x00, 0, 0, 0x76, 0x00, 0}, {-1, 5, 0, 1, 7, 6, 0, 0}, 4560, 75},
        {0, {0x01, 0x99, 0xFF, 0x00, 0x00, 0, 0, 0x00, 0x59, 0}, {9, 9, -1, -1, 0, 0, 5, 9}, 59, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "track byte " << c.q[1] << " track time " << c.showTrackTime);
        Readout t;
        t.w.s.showTrackTime = c.showTrackTime;
        t.w.s.markerColor = 13;
        t.q(c.q);
        refreshReadout(t.w);
        constexpr std::array<int, 8> columns{5, 9, 15, 19, 25, 29, 35, 39};
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (c.digits[k] < 0)
                expectRun(t.screen, 0, {10, columns[k], "   ", 0x01});
            else
                expectGlyph(t.screen, columns[k], c.digits[k], 0x0F);
        }
        EXPECT_EQ(t.w.s.positionSeconds, c.positionSeconds);
        expectRun(t.screen, 0, {5, c.markerColumn, cp(4), 0x0D});
        EXPECT_EQ(t.w.s.markerShownMinute, c.markerColumn - 1);
    }
}

TEST(ScreenReadout, MarkerMovesAlongTheDiscPartAndStaysOnTheBar)
{
    struct Case {
        int from;
        int to;
        int toColumn;
    };
    // A minute off the bar (set by a caller from drive data) stays on its nearest end.
    const std::vector<Case> cases{{0, 5, 6}, {5, 5, 6}, {40, 3, 4}, {3, 79, 80}, {3, 200, 80}, {3, -7, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // A bar of the full 80 columns, so that each cell without the marker must look the same.
        Readout t(79);
        t.w.s.markerColor = 12;
        t.w.s.markerMinute = c.from;
        // The marker's old place is the minute it starts from, so the first move draws it there
        // and the second has to restore that cell.
        t.w.s.markerShownMinute = c.from;
        moveMinuteMarker(t.w);
        t.w.s.markerMinute = c.to;
        moveMinuteMarker(t.w);
        // Scanning the whole bar proves that there is one marker and that the old one is gone.
        for (int column = 1; column <= 80; ++column) {
            if (column == c.toColumn)
                expectRun(t.screen, 0, {5, column, cp(4), 0x0C});
            else
                expectRun(t.screen, 0, {5, column, cp(254), 0x07});
        }
        // The shown minute keeps the value as given, even 200 or -7; only the drawn column is held
        // to the bar.
        EXPECT_EQ(t.w.s.markerShownMinute, c.to);
        EXPECT_EQ(t.screen.foreground(), 0);
        EXPECT_EQ(t.screen.background(), 1);
    }
}

TEST(ScreenReadout, BlinkingZerosInAllFourPairs)
{
    for (const int digitColor : {15, 7}) {
        Readout t;
        t.w.s.digitColor = digitColor;
        blinkZeroReadout(t.w);
        // The blink bit 0x80 is added to the digit colour on black, giving 0x8F for 15 and 0x87
        // for 7.
        for (const int column : {5, 9, 15, 19, 25, 29, 35, 39})
            expectGlyph(t.screen, column, 0, 0x80 | digitColor);
        EXPECT_EQ(t.screen.foreground(), digitColor);
        EXPECT_EQ(t.screen.background(), 1);
    }
}

TEST(ScreenReadout, RemainingTimeToggleAndTheFramesLine)
{
    struct Case {
        int minutes, seconds, frames;
        std::string lengthRow10, lengthRow11, framesLine;
    };
    // Numbers are right-aligned in two columns, so 3 becomes " 3". One that does not fit is
    // printed whole behind a percent sign, as with 123 and 255.
    const std::vector<Case> cases{
        {74, 3, 12, "74", " 3", "12 Frames"},
        {5, 59, 0, " 5", "59", " 0 Frames"},
        {123, 7, 255, "%123", " 7", "%255 Frames"},  // too wide for the field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framesLine);
        Readout t;
        t.w.s.discMinutes = c.minutes;
        t.w.s.discSeconds = c.seconds;
        t.w.s.discFrames = c.frames;

        // The first press only switches the flag to -1. An unchanged revision and no sleep show
        // that it draws nothing itself.
        const auto before = t.screen.revision();
        toggleRemainingTime(t.w);
        EXPECT_EQ(t.w.s.showRemaining, -1);
        EXPECT_EQ(t.screen.revision(), before);
        EXPECT_TRUE(t.watched.sleeps.empty());

        std::string shown;
        // The frames line stands on row 12 only during the wait of the second press, so it is read
        // here; afterwards its 12 columns are blank, while the minutes and seconds stay.
        t.watched.onSleep = [&] { shown = t.text(12, 46, static_cast<int>(c.framesLine.size())); };
        toggleRemainingTime(t.w);
        EXPECT_EQ(t.w.s.showRemaining, 0);
        EXPECT_EQ(shown, c.framesLine);
        EXPECT_EQ(t.watched.sleeps, std::vector<int>{3});
        expectRun(t.screen, 0, {10, 46, c.lengthRow10, 0x1F});
        expectRun(t.screen, 0, {11, 46, c.lengthRow11, 0x1F});
        expectRun(t.screen, 0, {12, 46, cp(' ', 12), 0x1F});
    }
}

}  // namespace
}  // namespace zemo::test::screens
