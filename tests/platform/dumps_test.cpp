#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cp437.h"
#include "platform/headless/dumps.h"
#include "platform/text_screen.h"

namespace zemo {
namespace {

// The glyph table agrees, code by code, with the one the project publishes.
TEST(Cp437, EveryCodeShowsAsThePublishedGlyph)
{
    std::ifstream in(std::string(ZEMO_TEST_DATA) + "/cp437.txt");
    ASSERT_TRUE(in) << "tests/data/cp437.txt";
    std::string line;
    std::getline(in, line);  // heading
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int code = -1;
        std::string point;
        fields >> code >> point;
        ASSERT_EQ(code, rows);
        ASSERT_EQ(point.rfind("U+", 0), 0U) << line;
        const auto expected = static_cast<char32_t>(std::stoul(point.substr(2), nullptr, 16));
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(code)), expected) << code;
        // The file's third column is the glyph itself, in UTF-8.
        const std::string glyph = line.substr(line.rfind('\t') + 1);
        EXPECT_EQ(cp437ToUtf8(std::string(1, static_cast<char>(code))), glyph) << code;
        ++rows;
    }
    EXPECT_EQ(rows, 256);
}

TEST(Dumps, WriteTheVisiblePageAndThePalette)
{
    TextScreen s;
    s.setPages(1, 1);
    s.setColor(16 + 14, 1);
    s.locate(25, 79);
    s.print(std::string{'\xC4', '\x10'});  // a line and a right triangle in the last columns
    s.setPages(0, 1);                      // drawing on page 0 changes nothing shown
    s.print("hidden");
    ASSERT_TRUE(s.setPalette(1, 42));

    const std::string screen = screenDump(s);
    const std::string blankRow = std::string(80, ' ') + "\n";
    std::string expected;
    for (int r = 1; r < 25; ++r)
        expected += blankRow;
    expected += std::string(78, ' ') + "\u2500\u25BA\n";
    EXPECT_EQ(screen, expected);

    const std::string attrs = attrsDump(s);
    ASSERT_EQ(attrs.size(), 25U * 161U);
    std::string plainRow;
    for (int c = 0; c < 80; ++c)
        plainRow += "07";
    EXPECT_EQ(attrs.substr(0, 161), plainRow + "\n");
    EXPECT_EQ(attrs.substr(24 * 161 + 156, 5), "9E9E\n");  // blink, blue paper, yellow ink

    std::istringstream palette(paletteDump(s));
    int colour = -1;
    int count = 0;
    while (palette >> colour) {
        EXPECT_EQ(colour, s.palette()[static_cast<std::size_t>(count)]);
        ++count;
    }
    EXPECT_EQ(count, 16);
    EXPECT_EQ(s.palette()[1], 42);
    EXPECT_EQ(paletteDump(s).back(), '\n');
    EXPECT_EQ(paletteDump(s).find("  "), std::string::npos);
}

}  // namespace
}  // namespace zemo
