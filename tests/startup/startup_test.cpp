// Start-up values, the ZEMO variable and its option numbers.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "link/link.h"
#include "startup/startup.h"
#include "support/fakes.h"

namespace zemo {
namespace {

using test::TestPlayer;

// A card that answers the probe only at `base`: its mirrors match and its status rests at 0.
void cardAt(TestPlayer& t, int base)
{
    // The lambda holds its own copy of base, since it is called long after this function has
    // returned. With base 0x340, ports 0x340 and 0x348 both read 0x5A; a port outside the six,
    // also one below base, reads 0xFF like an empty bus.
    t.port.onIn = [base](std::uint16_t port) -> std::uint8_t {
        const int offset = port - base;
        if (offset == 0 || offset == 8)
            return 0x5A;
        if (offset == 1 || offset == 9)
            return 0x00;
        if (offset == 2 || offset == 10)
            return 0xA0;
        return 0xFF;
    };
}

TEST(StartupZemo, EveryValueGivesItsResult)
{
    // The address is read from the start of the value only: "D1 300" finds none there and scans,
    // yet drive 1 is still taken. A number out of range leaves the default (D9 gives 0, P70 and
    // P-1 give 17), while a letter without a number counts as 0, so "300 I" gives ink 0.
    struct Case {
        std::string value;
        int address;
        int drive;
        int paper;
        int ink;
        int portKnown;
        bool scanned;
    };
    // A card sits at 0x340, so a scan is seen in the address it leaves.
    const std::vector<Case> cases = {
        {"300 D0 P42 I63", 0x300, 0, 42, 63, 1, false},
        {"360", 0x360, 0, 17, 63, 1, false},
        {"305", 0x300, 0, 17, 63, 1, false},  // the third character is never read
        {"3", 0x340, 0, 17, 63, 0, true},     // 0x030 is no card address
        {"D1 300", 0x340, 1, 17, 63, 0, true},
        {"300 d2 D3", 0x300, 3, 17, 63, 1, false},  // upper case wins though it comes later
        {"300 d2", 0x300, 2, 17, 63, 1, false},
        {"300 D9", 0x300, 0, 17, 63, 1, false},
        {"300 D12", 0x300, 1, 17, 63, 1, false},  // one character only
        {"300 P70", 0x300, 0, 17, 63, 1, false},
        {"300 P-1", 0x300, 0, 17, 63, 1, false},
        {"300 P20 I20", 0x300, 0, 17, 63, 1, false},  // paper equal to ink: both back to defaults
        {"300 P63", 0x300, 0, 63, 63, 1, false},      // no ink option, no reset
        {"300 I", 0x300, 0, 17, 0, 1, false},
        {"300 P I63", 0x300, 0, 0, 63, 1, false},
        {"300 P4", 0x300, 0, 4, 63, 1, false},
        {"200 p5 I7 P9", 0x200, 0, 9, 7, 1, false},
        {"", 0x340, 0, 17, 63, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ZEMO=\"" + c.value + "\"");
        // A new player for each case, so no setting or recorded port access is carried over.
        TestPlayer t;
        cardAt(t, 0x340);
        if (!c.value.empty())
            t.env.values["ZEMO"] = c.value;
        configure(t.p);
        const PlayerState& s = t.p.s;
        EXPECT_EQ(s.environmentValue, c.value);
        EXPECT_EQ(s.cardAddress, c.address);
        EXPECT_EQ(s.driveNumber, c.drive);
        EXPECT_EQ(s.startPaperPalette, c.paper);
        EXPECT_EQ(s.startInkPalette, c.ink);
        EXPECT_EQ(s.portKnown, c.portKnown);
        // A scan has to read ports, so an empty list of reads shows that the address came from the
        // variable alone.
        EXPECT_EQ(!t.port.reads.empty(), c.scanned);
        EXPECT_TRUE(t.port.writes.empty());  // start-up sends nothing to the card
    }
}

TEST(StartupZemo, NoCardAnywhereLeavesTheFirstAddress)
{
    TestPlayer t;
    // Two characters make the address, here 0x280, which is not accepted. The fake port has no
    // onIn, so each read gives 0xFF and the scan finds no card either; the drive option is still
    // read.
    t.env.values["ZEMO"] = "28 D1";
    configure(t.p);
    EXPECT_EQ(t.p.s.cardAddress, 0x300);
    EXPECT_EQ(t.p.s.portKnown, 0);
    EXPECT_EQ(t.p.s.driveNumber, 1);
}

TEST(StartupZemo, AnyValueLeavesUsableSettings)
{
    // Every value of up to four characters from letters, digits, signs and stray bytes.
    const std::string alphabet = "3D dPI6.-\xFF";
    // Three values longer than the generated ones: many option letters, a number far too large for
    // an int, and fractions without a leading digit. The ten characters of the alphabet then give
    // 10 * 10 * 10 * 10 = 10000 more.
    std::vector<std::string> values = {std::string(300, 'P'), "P" + std::string(200, '9'), "I.5P.5D.5"};
    for (char a : alphabet)
        for (char b : alphabet)
            for (char c : alphabet)
                for (char d : alphabet)
                    values.push_back({a, b, c, d});
    for (const auto& v : values) {
        TestPlayer t;
        t.env.values["ZEMO"] = v;
        configure(t.p);
        const PlayerState& s = t.p.s;
        // ASSERT stops at the first bad value and prints it, instead of reporting thousands.
        ASSERT_TRUE(s.driveNumber >= 0 && s.driveNumber <= 7) << v;
        ASSERT_TRUE(s.startPaperPalette >= 0 && s.startPaperPalette <= 63) << v;
        ASSERT_TRUE(s.startInkPalette >= 0 && s.startInkPalette <= 63) << v;
        ASSERT_TRUE(s.portKnown == 1 || s.cardAddress == 0x300) << v;  // no card: the scan gives 0x300
    }
}

TEST(StartupZemo, FindOptionPrefersTheUpperCaseLetter)
{
    struct Case {
        std::string value;
        char letter;
        int position;
    };
    // Positions count from 1, and 0 means not found. In "300 d2 D3" the capital D is the eighth
    // character and wins over the d at 5; with one case only, the first match counts, so "i1 i2"
    // gives 1.
    const std::vector<Case> cases = {
        {"300 d2 D3", 'D', 8}, {"300 d2", 'D', 5},   {"300", 'D', 0},     {"p1 P2 p3", 'P', 4},
        {"i1 i2", 'I', 1},     {"300 I6 I9", 'I', 5}, {"", 'P', 0},       {"P", 'P', 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " / " + c.letter);
        TestPlayer t;
        t.p.s.environmentValue = c.value;
        EXPECT_EQ(findOption(t.p, c.letter), c.position);
    }
}

TEST(StartupZemo, OptionNumbersReadAsDecimalsRoundedHalfToEven)
{
    // Leading blanks are skipped and reading stops at the first character that does not fit: "4x"
    // is 4, "1.2.3" is read as 1.2 and gives 1, "I6" and "- 5" give 0. A half goes to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4. Numbers beyond an int stop at its limits.
    const std::map<std::string, int> cases = {
        {"42", 42},   {"4 ", 4},     {"4", 4},        {"", 0},     {" ", 0},      {"  7", 7},
        {"I6", 0},    {"4x", 4},     {"-1", -1},      {"+7", 7},   {"-", 0},      {"- 5", 0},
        {"0.5", 0},   {"1.5", 2},    {"2.5", 2},      {"3.5", 4},  {"2.51", 3},   {"2.49", 2},
        {".5", 0},    {"1.", 1},     {"1.2.3", 1},    {"-2.5", -2}, {"-3.5", -4}, {"6.", 6},
        {"99999999999", INT_MAX},    {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(readOptionNumber(text), value);
    }
}

TEST(StartupValues, ConfigureGivesTheStartValues)
{
    TestPlayer t;
    t.env.values["ZEMO"] = "300";
    // Moved off page 0 first, so the page checks at the end show that configure() brings both
    // pages back.
    t.screen.setPages(1, 1);
    configure(t.p);
    const PlayerState& s = t.p.s;

    const std::map<int, std::string> keys = {{1, "E"},  {2, "_"},  {3, "P"},  {4, ";"},   {5, "{"},  {6, "["},
                                             {7, "]"},  {8, "}"},  {9, "'"},  {10, "L"}, {30, "B"}, {31, "F"}};
    // The whole map is compared, so an extra key assignment fails as well as a missing one.
    EXPECT_EQ(t.keys.assigned, keys);
    EXPECT_TRUE(t.keys.keyLineHidden);

    EXPECT_EQ(s.modeWordSend, 0x82);
    EXPECT_EQ(s.modeWordReceive, 0x92);
    // portTable is used from index 1, knownPortAddresses from 0.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(s.portTable[i], knownPortAddresses[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(s.portMap.dataPort, 0x300);
    EXPECT_EQ(s.controlIdle, 0xA0);
    // The idle value 0xA0 with bit 1 set as well.
    EXPECT_EQ(s.controlReceiveRelease, 0xA2);
    for (int k = 1; k <= 6; ++k) {
        // Entry 4 alone is not zero: the same 80, as 0x80 in BCD and as plain 80 in binary.
        EXPECT_EQ(s.discRangeBcd[k], k == 4 ? 0x80 : 0);
        EXPECT_EQ(s.discRangeBinary[k], k == 4 ? 80 : 0);
    }
    EXPECT_EQ(s.minuteBarRow, 5);
    EXPECT_EQ(s.markerGlyph, "\x04");
    EXPECT_EQ(s.barGlyph, "\xFE");
    EXPECT_EQ(s.dotGlyph, "\xF9");
    EXPECT_EQ(s.paperColor, 1);
    EXPECT_EQ(s.inkColor, 15);
    EXPECT_EQ(s.markerColor, 2);
    EXPECT_EQ(s.digitColor, 15);
    EXPECT_EQ(s.promptBlank, std::string(30, ' '));
    EXPECT_EQ(s.leftArrows2, "\x11\x11");
    EXPECT_EQ(s.leftArrows3, "\x11\x11\x11");
    EXPECT_EQ(s.rightArrows2, "\x10\x10");
    EXPECT_EQ(s.rightArrows3, "\x10\x10\x10");
    EXPECT_EQ(s.titleText, "ZEMOTRA Compact Disc Player");
    EXPECT_EQ(s.noticeText.size(), 36u);
    EXPECT_EQ(t.screen.activePage(), 0);
    EXPECT_EQ(t.screen.visiblePage(), 0);
}

TEST(StartupValues, FramesDrawAClosedBoxOnRowsOneToThree)
{
    TestPlayer t;
    configure(t.p);
    t.screen.locate(1, 1);
    for (const std::string* f : {&t.p.s.frameTop, &t.p.s.frameSide, &t.p.s.frameBase}) {
        // Each part must fill a row exactly (1 + 1 + 76 + 1 + 1 = 80), because the next is printed
        // where the last one ended; a shorter or longer one would shift the rest of the box.
        ASSERT_EQ(f->size(), 80u);
        t.screen.print(*f);
    }
    const std::vector<std::string> want = {
        " \xDA" + std::string(76, '\xC4') + "\xBF ",
        " \xB3" + std::string(76, ' ') + "\xB3 ",
        " \xC0" + std::string(76, '\xC4') + "\xD9 ",
    };
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(t.row(r), want[static_cast<std::size_t>(r - 1)]) << "row " << r;
    // Nothing may spill past the third row.
    EXPECT_EQ(t.row(4), std::string(80, ' '));
}

}  // namespace
}  // namespace zemo
