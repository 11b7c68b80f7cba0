#pragma once

// The 8x16 glyphs of code page 437 for the window: a VGA console font (PSF)
// read through its Unicode table, with GNU Unifont's glyph for any character
// the console font lacks, so that no cell is drawn empty by mistake.

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemo::window {

inline constexpr int glyphWidth = 8;
inline constexpr int glyphHeight = 16;

// Sixteen rows of eight pixels, the leftmost pixel in bit 7.
using Glyph = std::array<std::uint8_t, glyphHeight>;

// What a code no font has is drawn as: an empty box, which no screen of the
// player uses, so that a missing glyph shows instead of a blank.
inline constexpr Glyph missingGlyph{0x00, 0x00, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42,
                                    0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00, 0x00};

// An 8x16 console font and the characters its Unicode table gives each glyph.
struct PsfFont {
    std::vector<Glyph> glyphs;
    // The first glyph the table lists for each character.
    std::unordered_map<char32_t, std::size_t> byCharacter;
    bool hasTable = false;
};

// A PSF1 or PSF2 font, unpacked. None, with the reason in error, for anything
// else or a font whose glyphs are not 8x16.
std::optional<PsfFont> parsePsf(std::span<const std::uint8_t> bytes, std::string& error);
// A .psf or .psf.gz file.
std::optional<PsfFont> readPsfFile(const std::string& path, std::string& error);

// The glyphs of the wanted characters in a GNU Unifont .hex file ("XXXX:" and
// 32 hex digits a line; a double-width glyph keeps every other column).
std::map<char32_t, Glyph> readHexGlyphs(std::istream& in, const std::set<char32_t>& wanted);

// Where the glyph of a code came from.
enum class GlyphSource : std::uint8_t {
    font,      // the console font's table has the character
    fallback,  // Unifont has it
    missing,   // neither: drawn as missingGlyph
};

struct Cp437Font {
    std::array<Glyph, 256> glyphs{};
    std::array<GlyphSource, 256> sources{};
    std::string fontPath;      // the console font read, "" for none
    std::string fallbackPath;  // the Unifont file read, "" for none
};

// The glyph of every code: the console font's where it has the code's
// character (a font without a table is taken to be in code page 437 order),
// else the fallback's, else missingGlyph. font may be null.
Cp437Font buildCp437Font(const PsfFont* font, const std::map<char32_t, Glyph>& fallback);

// The console fonts looked for, in order: console-setup's VGA font with the
// fullest code page 437 repertoire, then kbd's default font where a system keeps it.
inline constexpr std::array<std::string_view, 3> consoleFontPaths{
    "/usr/share/consolefonts/FullGreek-VGA16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/share/consolefonts/default8x16.psfu.gz",
};
static_assert(consoleFontPaths.size() == 3);
inline constexpr std::string_view unifontPath = "/usr/share/unifont/unifont.hex";

// The first console font found and Unifont. None, with one sentence in error,
// when neither can be read.
std::optional<Cp437Font> loadCp437Font(std::span<const std::string_view> fontPaths, std::string_view hexPath,
                                       std::string& error);
std::optional<Cp437Font> loadCp437Font(std::string& error);

}  // namespace zemo::window
