// The window's parts on their own: the console font reader and the glyphs of
// code page 437, the page renderer, the key mapping, the beep's tone and the
// display's cutoff.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/window/beep.h"
#include "platform/window/display_cutoff.h"
#include "platform/window/font.h"
#include "platform/window/key_map.h"
#include "platform/window/page_renderer.h"

namespace zemo::window {
namespace {

namespace fs = std::filesystem;

// A glyph whose every row is the byte n, so that glyphs tell apart.
Glyph filled(std::uint8_t n)
{
    Glyph g;
    g.fill(n);
    return g;
}

// Low byte first, as PSF files store their numbers: 0x0391 goes in as 0x91, 0x03.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low byte first again: 32 goes in as 0x20, 0, 0, 0. RefusesWhatIsNoUsableFont relies on this
// order when it overwrites single bytes of a count.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A PSF1 font of 256 glyphs (glyph g filled with g) and a table of entries by glyph.
std::vector<std::uint8_t> psf1(const std::vector<std::vector<std::uint16_t>>& table, std::uint8_t mode = 0x02)
{
    // The four header bytes are the two of the magic, the mode and the glyph height. With 256
    // glyphs of 16 rows the glyphs end at byte 4100, where the table begins if bit 0x02 of the
    // mode announces one.
    std::vector<std::uint8_t> b{0x36, 0x04, mode, 16};
    for (int g = 0; g < 256; ++g)
        for (int y = 0; y < 16; ++y)
            b.push_back(static_cast<std::uint8_t>(g));
    // Without the table bit nothing is written here. With it each glyph gets its 0xFFFF, even one
    // beyond the end of `table`, because an entry belongs to a glyph only by its place in the
    // order.
    for (int g = 0; g < 256 && (mode & 0x02); ++g) {
        if (static_cast<std::size_t>(g) < table.size())
            for (const std::uint16_t u : table[static_cast<std::size_t>(g)])
                put16(b, u);
        put16(b, 0xFFFF);
    }
    return b;
}

// A PSF2 font of `count` glyphs of width x height (glyph g filled with g) and a UTF-8 table.
std::vector<std::uint8_t> psf2(std::uint32_t count, const std::vector<std::string>& table, std::uint32_t width = 8,
                               std::uint32_t height = 16)
{
    // The magic and seven 32-bit numbers make the 32 bytes that the header gives as its own size.
    // The glyph count stands at bytes 16 to 19.
    std::vector<std::uint8_t> b{0x72, 0xB5, 0x4A, 0x86};
    put32(b, 0);
    put32(b, 32);
    // An empty `table` means a font without one: the flag is 0 and the loop at the end writes no
    // entries.
    put32(b, table.empty() ? 0 : 1);
    put32(b, count);
    // Rows are rounded up to whole bytes, so a glyph of 16x32 takes 2 * 32 = 64 bytes and one of
    // 8x16 takes 16.
    put32(b, height * ((width + 7) / 8));
    put32(b, height);
    put32(b, width);
    for (std::uint32_t g = 0; g < count; ++g)
        for (std::uint32_t y = 0; y < height * ((width + 7) / 8); ++y)
            b.push_back(static_cast<std::uint8_t>(g));
    for (std::uint32_t g = 0; g < count && !table.empty(); ++g) {
        if (g < table.size())
            b.insert(b.end(), table[g].begin(), table[g].end());
        // 0xFF occurs nowhere in UTF-8, so it can close an entry without being taken for part of a
        // character.
        b.push_back(0xFF);
    }
    return b;
}

TEST(WindowFont, ReadsBothFormsThroughTheirTables)
{
    std::string error;
    // PSF1: glyph 1 is A and also Alpha, glyph 2 a sequence only, glyph 3 B
    // after a sequence; the first glyph listed for a character wins.
    const auto one = parsePsf(psf1({{}, {'A', 0x391}, {0xFFFE, 'e', 0x301}, {'B', 0xFFFE, 'C', 0x300}, {'A'}}), error);
    ASSERT_TRUE(one) << error;
    EXPECT_TRUE(one->hasTable);
    EXPECT_EQ(one->glyphs.size(), 256u);
    EXPECT_EQ(one->byCharacter.at('A'), 1u);
    EXPECT_EQ(one->byCharacter.at(0x391), 1u);
    // B stands before the 0xFFFE of its entry and so names glyph 3 by itself; C stands after it
    // and is only the start of a sequence.
    EXPECT_EQ(one->byCharacter.at('B'), 3u);
    EXPECT_FALSE(one->byCharacter.contains('e')) << "a sequence names no glyph";
    EXPECT_FALSE(one->byCharacter.contains('C'));
    EXPECT_EQ(one->glyphs[3], filled(3));

    // PSF2: UTF-8 entries, a broken byte skipped, sequences after 0xFE.
    const auto two = parsePsf(psf2(4, {"", "\xe2\x96\x80", "x\xc3", "\xc3\xa9\xfe" "e\xcc\x81"}), error);
    ASSERT_TRUE(two) << error;
    EXPECT_EQ(two->byCharacter.at(0x2580), 1u);
    // The lone 0xC3 after x is followed at once by the closing 0xFF. The reader must drop the lead
    // byte but still see the end of the entry, or the é of glyph 3 would be counted to glyph 2.
    EXPECT_EQ(two->byCharacter.at('x'), 2u);
    EXPECT_EQ(two->byCharacter.at(0xE9), 3u);
    EXPECT_FALSE(two->byCharacter.contains('e'));
    EXPECT_EQ(two->glyphs[2], filled(2));
}

// `says` is a fragment looked for in the error, so each row checks the reason for the refusal and
// not merely that there was one.
TEST(WindowFont, RefusesWhatIsNoUsableFont)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    std::vector<std::uint8_t> cutPsf1 = psf1({});
    // Leaves the header and 96 of the 4096 glyph bytes.
    cutPsf1.resize(100);
    std::vector<std::uint8_t> cutPsf2 = psf2(4, {});
    // Leaves the 32 bytes of the header and 8 of the 64 glyph bytes.
    cutPsf2.resize(40);
    std::vector<std::uint8_t> hugeCount = psf2(4, {});
    // These four bytes turn the count into 0x7FFFFFFF. At 16 bytes a glyph that is nearly 32 GiB,
    // so the reader has to hold the claim against the bytes it was given.
    hugeCount[16] = 0xFF;
    hugeCount[17] = 0xFF;
    hugeCount[18] = 0xFF;
    hugeCount[19] = 0x7F;
    // Two rows pin the order of the checks. The 8x14 font has no glyph bytes at all and is still
    // refused for its size, so the height is judged before the length. The two bytes of the bare
    // magic are enough to be a PSF1 font, so that one is "cut short" and not "no PSF font".
    const std::vector<Case> cases{
        {"empty", {}, "no PSF font"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "no PSF font"},
        {"PSF1 of 8x14", {0x36, 0x04, 0x00, 14}, "not 8x16"},
        {"PSF1 cut short", cutPsf1, "cut short"},
        {"PSF1 header only", {0x36, 0x04}, "cut short"},
        {"PSF2 of 16x32", psf2(2, {}, 16, 32), "not 8x16"},
        {"PSF2 cut short", cutPsf2, "cut short"},
        {"PSF2 claiming more glyphs than it holds", hugeCount, "cut short"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePsf(c.bytes, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

TEST(WindowFont, ReadsUnifontHexLines)
{
    // 32 digits are 16 rows of 8 pixels, two digits a row; 64 digits are 16 rows of 16 pixels. The
    // line starting with zz has no readable code and must be passed over without ending the
    // reading, as the line after it is expected. That last one also ends in CR LF.
    std::istringstream hex("0041:00000000183C66C3C3FFC3C3C3000000\n"
                           "0042:0000FEFEFE\n"                      // neither 8 nor 16 wide: left out
                           "0043:" + std::string(64, 'F') + "\n"  // double width, every other column
                           "zz:00\n"
                           "2580:FFFFFFFFFFFFFFFF0000000000000000\r\n");
    // Five characters are asked for and three come back: B has a line of unusable length and D has
    // no line.
    const auto got = readHexGlyphs(hex, {'A', 'B', 'C', 0x2580, 'D'});
    ASSERT_EQ(got.size(), 3u);
    // The first four rows of A are zero, so row 4 is the 0x18 of its tip, and row 9 is the 0xFF of
    // its crossbar.
    EXPECT_EQ(got.at('A')[4], 0x18);
    EXPECT_EQ(got.at('A')[9], 0xFF);
    EXPECT_EQ(got.at('C'), filled(0xFF));
    // 16 digits of F fill rows 0 to 7, so the edge of the half block lies between rows 7 and 8.
    EXPECT_EQ(got.at(0x2580)[7], 0xFF);
    EXPECT_EQ(got.at(0x2580)[8], 0x00);
}

TEST(WindowFont, TakesEachCodeFromTheFontThenTheFallbackThenABox)
{
    std::string error;
    // The font has A (glyph 65) and the upper half block (glyph 7), not the lower.
    std::vector<std::vector<std::uint16_t>> table(256);
    table[65] = {'A'};
    // Glyph 7 is far from code 223 on purpose: finding it there shows that the way goes from code
    // to character to glyph, and not by the glyph's number.
    table[7] = {0x2580};
    table[32] = {' '};
    const auto font = parsePsf(psf1(table), error);
    ASSERT_TRUE(font);
    // A is in both with different fillings, so that the expected filled(65) shows the font going
    // before the fallback.
    const std::map<char32_t, Glyph> fallback{{0x2584, filled(0xAB)}, {'A', filled(0xCD)}};
    const Cp437Font cp = buildCp437Font(&*font, fallback);
    EXPECT_EQ(cp.glyphs['A'], filled(65));
    EXPECT_EQ(cp.sources['A'], GlyphSource::font);
    EXPECT_EQ(cp.glyphs[223], filled(7)) << "code 223 is the upper half block";
    EXPECT_EQ(cp.glyphs[220], filled(0xAB)) << "code 220, the lower half, from the fallback";
    EXPECT_EQ(cp.sources[220], GlyphSource::fallback);
    EXPECT_EQ(cp.glyphs[0], filled(32)) << "code 0 is a blank";
    // Code 16 has its character in neither the table nor the fallback, so it gets the box and is
    // marked as missing.
    EXPECT_EQ(cp.glyphs[16], missingGlyph);
    EXPECT_EQ(cp.sources[16], GlyphSource::missing);

    // A font without a table is in code page 437 order.
    const auto plain = parsePsf(psf1({}, 0x00), error);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasTable);
    // With no table to look in, the code itself is the glyph's number: 220 gives the glyph filled
    // with 220.
    EXPECT_EQ(buildCp437Font(&*plain, {}).glyphs[220], filled(220));
    // Without any font, the fallback alone.
    EXPECT_EQ(buildCp437Font(nullptr, fallback).glyphs['A'], filled(0xCD));
}

TEST(WindowFont, LoadsFromFilesGzipOrNot)
{
    // mkdtemp writes the name it makes over the six X's, so this must be an array of its own and
    // not a pointer to a literal.
    char name[] = "/tmp/zemo_font_XXXXXX";
    const fs::path dir = mkdtemp(name);
    std::vector<std::vector<std::uint16_t>> table(256);
    table[65] = {'A'};
    const std::vector<std::uint8_t> bytes = psf1(table);
    {
        // gzclose writes out what is still buffered and the end of the gzip stream, so it has to
        // come before the file is loaded.
        gzFile out = gzopen((dir / "font.psf.gz").c_str(), "wb");
        gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
        gzclose(out);
        // The stream is a temporary: it is flushed and closed at the end of the statement, and the
        // file is whole when loadCp437Font opens it.
        std::ofstream(dir / "font.psf", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir / "fallback.hex") << "0042:" << std::string(32, 'F') << "\n";
        std::ofstream(dir / "text.psf") << "no font";
    }
    const std::string gz = (dir / "font.psf.gz").string();
    const std::string plain = (dir / "font.psf").string();
    const std::string text = (dir / "text.psf").string();
    const std::string hex = (dir / "fallback.hex").string();
    const std::string none = (dir / "none").string();
    std::string error;
    for (const std::string& path : {gz, plain}) {
        // A path that does not exist and a file that is no font stand before the good one, and
        // neither may stop the search. The views point into strings that outlive the call.
        const std::vector<std::string_view> paths{none, text, path};
        const auto font = loadCp437Font(paths, hex, error);
        ASSERT_TRUE(font) << error;
        EXPECT_EQ(font->fontPath, path) << "the first that reads";
        EXPECT_EQ(font->fallbackPath, hex);
        EXPECT_EQ(font->glyphs['A'], filled(65));
        // B is only in the fallback file and C in neither, so the three letters cover the three
        // sources of a glyph.
        EXPECT_EQ(font->glyphs['B'], filled(0xFF));
        EXPECT_EQ(font->sources['C'], GlyphSource::missing);
    }
    const std::vector<std::string_view> nothing{none, text};
    // Here neither a font nor a fallback can be read, so loading fails, and the error has to name
    // the package that brings the fonts.
    EXPECT_FALSE(loadCp437Font(nothing, none, error));
    EXPECT_NE(error.find("console-setup-linux"), std::string::npos) << error;
    fs::remove_all(dir);
}

TEST(WindowFont, TheInstalledFontsLeaveNoCodeWithoutAGlyph)
{
    std::string error;
    const auto font = loadCp437Font(error);
    if (!font || font->fontPath.empty() || font->fallbackPath.empty())
        GTEST_SKIP() << "the console font or Unifont is not installed (scripts/setup.sh installs them)";
    // The counts below hold for the first font of the list only; another font may leave other
    // codes to Unifont.
    EXPECT_EQ(font->fontPath, consoleFontPaths[0]);
    int fromFallback = 0;
    for (int code = 0; code < 256; ++code) {
        EXPECT_NE(font->sources[static_cast<std::size_t>(code)], GlyphSource::missing) << code;
        fromFallback += font->sources[static_cast<std::size_t>(code)] == GlyphSource::fallback;
        // Only the blanks are blank.
        const bool blank = font->glyphs[static_cast<std::size_t>(code)] == Glyph{};
        // Code 255 is the no-break space of code page 437, and code 0 is shown as a blank.
        EXPECT_EQ(blank, code == 0 || code == 32 || code == 255) << code;
    }
    // The triangles the screen draws (16, 17) and four accented letters come from Unifont.
    EXPECT_EQ(font->sources[16], GlyphSource::fallback);
    EXPECT_EQ(font->sources[17], GlyphSource::fallback);
    EXPECT_EQ(fromFallback, 6);
}

// ---------------------------------------------------------------- the renderer

// A font whose glyph for code c is the byte c on every row.
Cp437Font rowFont()
{
    // Column x of code c is lit when bit 7 - x of c is set, the same on every row, so a test can
    // work out each pixel from the code alone.
    Cp437Font f;
    for (int c = 0; c < 256; ++c)
        f.glyphs[static_cast<std::size_t>(c)] = filled(static_cast<std::uint8_t>(c));
    return f;
}

// `target` points into the storage of `pixels`, so the vector must keep its size, and a copy of a
// Canvas would draw into the first one. The pixels start at a value that is not black, so a black
// border found later was really painted.
struct Canvas {
    std::vector<std::uint32_t> pixels;
    Target target;
    Canvas(int w, int h) : pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xDEAD)
    {
        target.pixels = pixels.data();
        target.width = w;
        target.height = h;
        // The pitch counts pixels, not bytes, and equals the width: rows follow each other without
        // a gap, which at() relies on.
        target.pitch = w;
        for (int c = 0; c < 64; ++c)
            target.colours[static_cast<std::size_t>(c)] = displayRgb(c);
    }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * target.width + x)]; }
};

TEST(WindowPage, StandsAtTheLargestWholeScaleCentredOnBlack)
{
    struct Case {
        int width;
        int height;
        Layout layout;
    };
    // The scale is the largest whole number at which 640x400 fits, never below 1, and the rest is
    // halved, rounding down. 3840x2160 would take 6 by width but 5 by height, so the page is
    // 3200x2000 with margins of 320 and 80. 1279 is one pixel short of scale 2 and leaves 639 / 2
    // = 319. At 500x300 the margins stay 0 rather than going negative.
    const std::vector<Case> cases{
        {640, 400, {1, 0, 0}},     {1280, 800, {2, 0, 0}},  {1300, 900, {2, 10, 50}},
        {1279, 2000, {1, 319, 800}}, {700, 500, {1, 30, 50}}, {500, 300, {1, 0, 0}},
        {3840, 2160, {5, 320, 80}},
    };
    for (const Case& c : cases) {
        const Layout l = layoutFor(c.width, c.height);
        EXPECT_EQ(l.scale, c.layout.scale) << c.width << "x" << c.height;
        EXPECT_EQ(l.left, c.layout.left) << c.width << "x" << c.height;
        EXPECT_EQ(l.top, c.layout.top) << c.width << "x" << c.height;
    }
}

TEST(WindowPage, DrawsEachCellInItsPaletteColoursAndOnlyWhatChanged)
{
    const Cp437Font font = rowFont();
    PageRenderer r(font);
    Canvas canvas(1300, 900);  // scale 2, the page at 10,50
    TextScreen screen;
    screen.setColor(15, 1);
    screen.clear();
    std::vector<Area> areas;
    // The first draw has nothing to compare with, so it reports a single area as wide as the whole
    // canvas, border included.
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].w, 1300);
    EXPECT_EQ(canvas.at(0, 0), 0u) << "the border is black";
    // Column 9 is the last of the left border; the page begins at column 10.
    EXPECT_EQ(canvas.at(9, 60), 0u);
    EXPECT_EQ(canvas.at(10, 50), displayRgb(1)) << "paper: attribute 1 is display colour 1";

    // One cell: code 0xA5 (pixels 1.1..1.1 by bit) in 14 on 4 at row 3 column 5.
    screen.setColor(14, 4);
    screen.locate(3, 5);
    screen.print(cp(0xA5));
    areas.clear();
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    ASSERT_EQ(areas.size(), 1u);
    // At scale 2 a cell is 16x32 pixels. Column 5 has four cells before it and row 3 has two rows
    // above it, which puts the cell at 74,114.
    EXPECT_EQ(areas[0].x, 10 + 4 * 16);
    EXPECT_EQ(areas[0].y, 50 + 2 * 32);
    EXPECT_EQ(areas[0].w, 16);
    EXPECT_EQ(areas[0].h, 32);
    const int x0 = areas[0].x;
    const int y0 = areas[0].y;
    for (int x = 0; x < 8; ++x) {
        // Bit 7 is the leftmost pixel: 0xA5 is 10100101. The lit ones show attribute 14, which is
        // display colour 62, the others attribute 4, which is display colour 4. Each bit is two
        // canvas pixels wide.
        const std::uint32_t want = (0xA5 >> (7 - x)) & 1 ? displayRgb(62) : displayRgb(4);
        for (int dx = 0; dx < 2; ++dx)
            for (const int y : {0, 1, 31})
                EXPECT_EQ(canvas.at(x0 + 2 * x + dx, y0 + y), want) << x << "," << y;
    }
    EXPECT_FALSE(r.draw(screen, true, canvas.target, areas)) << "nothing changed";

    // The palette: only cells of the attribute changed are drawn again, in one area a row.
    screen.setPalette(4, 36);
    areas.clear();
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    ASSERT_EQ(areas.size(), 1u);
    // Two pixels into the cell is its second column, a 0 bit of 0xA5, and so shows the paper.
    EXPECT_EQ(canvas.at(x0 + 2, y0), displayRgb(36));
    screen.setPalette(1, 42);
    areas.clear();
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    // Attribute 1 is the paper on all 25 rows. Row 3 has the cell of attribute 4 in its midst and
    // still counts as one area.
    EXPECT_EQ(areas.size(), 25u);
    EXPECT_EQ(canvas.at(10, 50), displayRgb(42));
    EXPECT_EQ(canvas.at(0, 0), 0u);

    // A page not shown changes nothing seen.
    screen.setPages(1, 0);
    screen.print("hidden");
    areas.clear();
    EXPECT_FALSE(r.draw(screen, true, canvas.target, areas));
}

TEST(WindowPage, BlinkingCellsShowTheirBackgroundInTheOffPhase)
{
    const Cp437Font font = rowFont();
    PageRenderer r(font);
    Canvas canvas(640, 400);
    TextScreen screen;
    std::vector<Area> areas;
    r.draw(screen, true, canvas.target, areas);
    EXPECT_FALSE(r.hasBlinking());
    // 16 added to the foreground makes the cell blink; 12 is the colour itself, shown as display
    // colour 60.
    screen.setColor(16 + 12, 2);
    screen.locate(1, 1);
    // In rowFont code 0xFF lights every pixel, so the pixel at 0,0 is foreground whenever the cell
    // is shown.
    screen.print(cp(0xFF));
    r.draw(screen, true, canvas.target, areas);
    EXPECT_TRUE(r.hasBlinking());
    EXPECT_EQ(canvas.at(0, 0), displayRgb(60)) << "light red, shown";
    areas.clear();
    ASSERT_TRUE(r.draw(screen, false, canvas.target, areas));
    EXPECT_EQ(areas.size(), 1u) << "the blinking cell alone";
    EXPECT_EQ(canvas.at(0, 0), displayRgb(2)) << "hidden: its green background";
    // Pixel 8 is the first of the second cell at scale 1.
    EXPECT_EQ(canvas.at(8, 0), displayRgb(0)) << "its neighbour does not blink";
}

TEST(WindowPage, AWindowSmallerThanThePageShowsItsTopLeft)
{
    const Cp437Font font = rowFont();
    PageRenderer r(font);
    Canvas canvas(100, 20);
    TextScreen screen;
    screen.setColor(15, 3);
    screen.clear();
    std::vector<Area> areas;
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    EXPECT_EQ(canvas.at(99, 19), displayRgb(3));
    screen.locate(2, 13);  // pixels 96..103, 16..31: partly inside
    screen.print(cp(0xFF));
    areas.clear();
    ASSERT_TRUE(r.draw(screen, true, canvas.target, areas));
    ASSERT_EQ(areas.size(), 1u);
    // The cell starts at 96,16 on a canvas of 100x20, so 4 pixels each way are left of its 8x16.
    // Drawing it whole would run on into the next rows of the canvas and, at the bottom, past its
    // end.
    EXPECT_EQ(areas[0].w, 4);
    EXPECT_EQ(areas[0].h, 4);
    EXPECT_EQ(canvas.at(97, 17), displayRgb(63));
}

// ---------------------------------------------------------------- keys and the beep

SDL_Keysym sym(SDL_Keycode key, Uint16 mod = KMOD_NONE)
{
    SDL_Keysym k{};
    k.sym = key;
    k.mod = mod;
    return k;
}

TEST(WindowKeys, MapsTheDesktopsKeysAsTheTerminalReaderDoes)
{
    struct Case {
        const char* what;
        std::vector<SDL_Keysym> down;  // keys that go down in turn
        const char* text;              // then the text typed, or nullptr
        std::vector<std::string> keys;
    };
    const auto ext = [](int c) { return extendedKey(c); };
    // A key going down does not always settle what it means. Keypad 7 is "7" if text follows and
    // Home if none does, and a letter counts only through its text. In the text, broken or
    // overlong UTF-8 is dropped up to the next good character, and é becomes its code page 437
    // byte 0x82.
    const std::vector<Case> cases{
        {"a letter comes as its text", {sym(SDLK_a)}, "a", {"a"}},
        {"shifted, as the desktop typed it", {sym(SDLK_a, KMOD_LSHIFT)}, "A", {"A"}},
        {"Enter", {sym(SDLK_RETURN)}, nullptr, {"\r"}},
        {"keypad Enter", {sym(SDLK_KP_ENTER)}, nullptr, {"\r"}},
        {"Backspace, Esc, Tab", {sym(SDLK_BACKSPACE), sym(SDLK_ESCAPE), sym(SDLK_TAB)}, nullptr, {"\b", "\x1b", "\t"}},
        {"cursor keys, modifiers dropped", {sym(SDLK_UP, KMOD_LCTRL), sym(SDLK_PAGEDOWN, KMOD_LSHIFT)}, nullptr,
         {ext(scan::up), ext(scan::pgDn)}},
        {"F1, F10, F11, F12", {sym(SDLK_F1), sym(SDLK_F10), sym(SDLK_F11), sym(SDLK_F12)}, nullptr,
         {ext(59), ext(68), ext(133), ext(134)}},
        {"keypad typing nothing: its cursor key", {sym(SDLK_KP_7), sym(SDLK_KP_PERIOD)}, nullptr,
         {ext(scan::home), ext(scan::del)}},
        {"keypad typing a digit: the digit", {sym(SDLK_KP_7, KMOD_NUM)}, "7", {"7"}},
        {"keypad 5 without Num Lock: nothing", {sym(SDLK_KP_5)}, nullptr, {}},
        {"Ctrl with letters", {sym(SDLK_a, KMOD_LCTRL), sym(SDLK_z, KMOD_RCTRL)}, nullptr, {"\x01", "\x1a"}},
        {"Ctrl-H, Ctrl-M, Ctrl-J", {sym(SDLK_h, KMOD_LCTRL), sym(SDLK_m, KMOD_LCTRL), sym(SDLK_j, KMOD_LCTRL)}, nullptr,
         {"\b", "\r", "\r"}},
        {"Alt and a letter: no key", {sym(SDLK_x, KMOD_LALT)}, "x", {}},
        {"Ctrl-Alt and a letter: no key", {sym(SDLK_x, KMOD_LALT | KMOD_LCTRL)}, nullptr, {}},
        {"a code page 437 letter", {sym(SDLK_e)}, "\xc3\xa9", {std::string(1, '\x82')}},
        {"a character code page 437 lacks", {sym(SDLK_e)}, "\xe2\x82\xac", {}},
        {"several characters at once", {}, "ab\xc2", {"a", "b"}},
        {"a stray continuation byte", {}, "\x80z", {"z"}},
        {"a lead byte without its continuation", {}, "\xc3z", {"z"}},
        {"an overlong form of a letter", {}, "\xc1\xa1z", {"z"}},
        {"a key without text", {sym(SDLK_LSHIFT)}, nullptr, {}},
    };
    for (const Case& c : cases) {
        // A mapper of its own for each row, since an Alt held down or a keypad key still waiting
        // for text would carry over.
        KeyMapper m;
        std::vector<std::string> keys;
        // A true from keyDown means an interrupt, which none of these rows may cause.
        for (const SDL_Keysym& k : c.down)
            EXPECT_FALSE(m.keyDown(k, keys)) << c.what;
        if (c.text)
            m.text(c.text, keys);
        // Comes after the text: this is the point where a keypad key that got no text turns into
        // its cursor key.
        m.settle(keys);
        EXPECT_EQ(keys, c.keys) << c.what;
    }
    KeyMapper m;
    std::vector<std::string> keys;
    // Ctrl-C is reported by the result alone and must not appear among the keys as well.
    EXPECT_TRUE(m.keyDown(sym(SDLK_c, KMOD_LCTRL), keys)) << "Ctrl-C interrupts";
    EXPECT_TRUE(keys.empty());
    // Alt let go: text is keys again.
    m.keyDown(sym(SDLK_LALT, KMOD_LALT), keys);
    m.keyUp(sym(SDLK_LALT), keys);
    // While Alt is down text is swallowed, as with the Alt-x row above; only the release lets this
    // q through.
    m.text("q", keys);
    EXPECT_EQ(keys, std::vector<std::string>{"q"});
}

TEST(WindowBeep, IsASquareToneThenSilence)
{
    // 48000 / 800 gives a period of 60 samples, 30 high and 30 low. The tone of 250 ms takes 12000
    // samples and the silence of 60 ms another 2880.
    const auto s = beepSamples(48000, 800, 250, 60, 1000);
    ASSERT_EQ(s.size(), 12000u + 2880u);
    for (std::size_t i = 0; i < 12000; ++i)
        ASSERT_EQ(s[i], i % 60 < 30 ? 1000 : -1000) << i;
    for (std::size_t i = 12000; i < s.size(); ++i)
        ASSERT_EQ(s[i], 0) << i;
    // A period that is no whole number of samples still gives halves high and low.
    const auto odd = beepSamples(44100, 800, 10, 0, 1);
    // 44100 / 800 is 55.125 samples a period, and 10 ms hold 441 samples in 8 periods. The margin
    // of 8 allows about one sample of rounding for each period.
    int high = 0;
    for (const std::int16_t v : odd)
        high += v > 0;
    EXPECT_NEAR(high, static_cast<int>(odd.size()) / 2, 8);
}

// A connection (a socket pair standing for the display's) is cut only when
// the program, ending, is held past the grace; a write on it then fails
// rather than ending the program.
TEST(WindowCutoff, CutsTheDisplayOnlyWhenItHoldsAnEndingProgram)
{
    // ASSERT_EQ leaves only the function it stands in, here the lambda, which must therefore
    // return nothing.
    const auto pair = [](int (&fds)[2]) { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); };
    // MSG_NOSIGNAL makes a send on a cut connection return -1 where it would otherwise raise
    // SIGPIPE and end the test.
    const auto answers = [](int fd) {
        const char b = 'x';
        return ::send(fd, &b, 1, MSG_NOSIGNAL) == 1;
    };
    // At its end in time: nothing cut.
    int inTime[2];
    pair(inTime);
    {
        DisplayCutoff cutoff(inTime[0], 100);
        // Waits three times the grace before the end is asked, so a grace counted from the
        // construction would show up as a cut.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The block closes right after this, well inside the 100 ms: the destructor has to call
        // off the cut that ending() set going.
        cutoff.ending();
        EXPECT_FALSE(cutoff.cut());
    }
    EXPECT_TRUE(answers(inTime[0]));
    EXPECT_TRUE(answers(inTime[1]));
    // Held: the connection is shut down, and a wait on it ends.
    int held[2];
    pair(held);
    {
        DisplayCutoff cutoff(held[0], 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(cutoff.cut()) << "not before the end is asked";
        cutoff.ending();
        pollfd wait{held[0], POLLIN, 0};
        // The other end neither writes nor closes, so only the shutdown by the cutoff can wake
        // this wait. The ten seconds merely keep a failure from hanging.
        ASSERT_EQ(::poll(&wait, 1, 10000), 1) << "the wait on the display ends";
        char b = 0;
        // A read of 0 bytes is the end of the stream, which is what a shut down connection gives.
        EXPECT_EQ(::read(held[0], &b, 1), 0);
        EXPECT_TRUE(cutoff.cut());
        // A write as Xlib's: no SIGPIPE ends the program.
        EXPECT_EQ(::write(held[0], &b, 1), -1);
        // A plain write has no MSG_NOSIGNAL, and SIGPIPE would by default end the process before
        // this line. errno is looked at right after the write, before another call can change it.
        EXPECT_EQ(errno, EPIPE);
    }
    // Closed only once both cutoffs are gone, so that neither can act on a descriptor number that
    // may already belong to something else.
    for (int* fd : {&inTime[0], &inTime[1], &held[0], &held[1]})
        ::close(*fd);
}

}  // namespace
}  // namespace zemo::window
