/*
 * Builds a glyph for each of the 256 codes from a PSF console font and, for characters it lacks, a
 * Unifont hex file. loadCp437Font takes the first font path that parses, works out which
 * characters are still wanted, reads just those from the hex file and lets buildCp437Font merge
 * the two. The parsers check every size against the bytes at hand before they copy glyphs, and the
 * helpers below them rely on that. Failures come back as an empty optional with a reason in error.
 */
#include "platform/window/font.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace zemo::window {

namespace {

// A console font is a few kilobytes; anything far larger is not one.
constexpr std::size_t largestFontBytes = 1 << 20;

constexpr std::array<std::uint8_t, 2> psf1Magic{0x36, 0x04};
constexpr std::array<std::uint8_t, 4> psf2Magic{0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint8_t psf1Mode512 = 0x01;
constexpr std::uint8_t psf1ModeHasTable = 0x02;
constexpr std::uint8_t psf1ModeHasSequences = 0x04;
constexpr std::uint16_t psf1Separator = 0xFFFF;      // ends a glyph's entry
constexpr std::uint16_t psf1StartSequence = 0xFFFE;  // the rest of the entry are sequences
constexpr std::uint32_t psf2HasTable = 0x01;
constexpr std::uint8_t psf2Separator = 0xFF;
constexpr std::uint8_t psf2StartSequence = 0xFE;
constexpr std::size_t psf2HeaderBytes = 32;

// Reads four bytes from at without a bounds check, so the caller must know they exist. Each byte
// is widened before its shift, as a high byte shifted by 24 would not fit an int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16
        | std::uint32_t{b[at + 3]} << 24;
}

bool startsWith(std::span<const std::uint8_t> b, std::span<const std::uint8_t> magic)
{
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

// The caller has made sure that data holds count times 16 bytes.
void takeGlyphs(std::span<const std::uint8_t> data, std::size_t count, PsfFont& font)
{
    font.glyphs.resize(count);
    for (std::size_t g = 0; g < count; ++g)
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(g * glyphHeight), glyphHeight, font.glyphs[g].begin());
}

// Only single characters name a glyph here; sequences (a letter and its
// combining marks) are no code page 437 character.
void tablePsf1(std::span<const std::uint8_t> table, PsfFont& font)
{
    // The table has one entry per glyph, in glyph order, so counting separators gives the glyph's
    // number: 0x0041 0xFFFF 0x0042 0xFFFF names glyph 0 for A and glyph 1 for B.
    std::size_t glyph = 0;
    bool inSequences = false;
    // An odd byte at the end and entries beyond the last glyph are ignored, so every index stored
    // is a valid one.
    for (std::size_t i = 0; i + 1 < table.size() && glyph < font.glyphs.size(); i += 2) {
        const auto u = static_cast<std::uint16_t>(table[i] | table[i + 1] << 8);
        if (u == psf1Separator) {
            ++glyph;
            inSequences = false;
        } else if (u == psf1StartSequence) {
            inSequences = true;
        } else if (!inSequences) {
            // try_emplace keeps the earlier glyph when a character is listed twice.
            font.byCharacter.try_emplace(char32_t{u}, glyph);
        }
    }
}

// One UTF-8 character from the front of b: its length, or 0 for a broken one.
std::size_t decodeUtf8(std::span<const std::uint8_t> b, char32_t& c)
{
    // b must not be empty, since utf8SequenceAt reads the byte at its start unchecked; both
    // callers' needs are met by the loop condition in tablePsf2.
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    const Utf8Sequence one = utf8SequenceAt(text, 0);
    c = one.point;
    return one.length;
}

void tablePsf2(std::span<const std::uint8_t> table, PsfFont& font)
{
    std::size_t glyph = 0;
    bool inSequences = false;
    for (std::size_t i = 0; i < table.size() && glyph < font.glyphs.size();) {
        const std::uint8_t b = table[i];
        // The bytes 0xFF and 0xFE never occur in UTF-8, so both markers can be tested before any
        // decoding.
        if (b == psf2Separator) {
            ++glyph;
            inSequences = false;
            ++i;
            continue;
        }
        if (b == psf2StartSequence) {
            inSequences = true;
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t n = decodeUtf8(table.subspan(i), c);
        if (n == 0) {
            ++i;  // a broken byte names nothing
            continue;
        }
        // The characters of a sequence are still decoded, to step over them by their full length,
        // but not recorded.
        if (!inSequences)
            font.byCharacter.try_emplace(c, glyph);
        i += n;
    }
}

std::optional<PsfFont> parsePsf1(std::span<const std::uint8_t> b, std::string& error)
{
    if (b.size() < 4) {
        error = "its header is cut short";
        return std::nullopt;
    }
    const std::uint8_t mode = b[2];
    const std::size_t height = b[3];
    if (height != glyphHeight) {
        error = "its glyphs are not 8x16";
        return std::nullopt;
    }
    const std::size_t count = (mode & psf1Mode512) ? 512 : 256;
    // Four header bytes, then the glyphs: 4100 bytes for 256 of them, 8196 for 512. The table, if
    // any, starts here.
    const std::size_t dataEnd = 4 + count * height;
    if (b.size() < dataEnd) {
        error = "its glyphs are cut short";
        return std::nullopt;
    }
    PsfFont font;
    takeGlyphs(b.subspan(4), count, font);
    if (mode & (psf1ModeHasTable | psf1ModeHasSequences)) {
        font.hasTable = true;
        tablePsf1(b.subspan(dataEnd), font);
    }
    return font;
}

std::optional<PsfFont> parsePsf2(std::span<const std::uint8_t> b, std::string& error)
{
    if (b.size() < psf2HeaderBytes) {
        error = "its header is cut short";
        return std::nullopt;
    }
    const std::uint32_t headerSize = le32(b, 8);
    const std::uint32_t flags = le32(b, 12);
    const std::uint32_t count = le32(b, 16);
    const std::uint32_t charSize = le32(b, 20);
    const std::uint32_t height = le32(b, 24);
    const std::uint32_t width = le32(b, 28);
    if (width != glyphWidth || height != glyphHeight || charSize != glyphHeight) {
        error = "its glyphs are not 8x16";
        return std::nullopt;
    }
    // The order matters: headerSize is compared with the size before the subtraction, which would
    // otherwise wrap. Dividing by charSize, known to be 16 by now, avoids a 32-bit product that a
    // huge count would overflow.
    if (headerSize < psf2HeaderBytes || headerSize > b.size() || count == 0
        || count > (b.size() - headerSize) / charSize) {
        error = "its glyphs are cut short";
        return std::nullopt;
    }
    PsfFont font;
    // The glyphs start where the header says it ends, so a header longer than 32 bytes is skipped
    // whole.
    takeGlyphs(b.subspan(headerSize), count, font);
    if (flags & psf2HasTable) {
        font.hasTable = true;
        tablePsf2(b.subspan(headerSize + std::size_t{count} * charSize), font);
    }
    return font;
}

// Takes 32 digits as sixteen rows of two, or 64 as sixteen rows of four; any other length or a
// digit that is not hex gives none.
std::optional<Glyph> hexGlyph(std::string_view digits)
{
    // from_chars stops at the first character it cannot use, so only an end pointer at the full
    // width proves that all n digits were read.
    const auto nibbles = [&](std::size_t at, std::size_t n, unsigned& v) {
        return std::from_chars(digits.data() + at, digits.data() + at + n, v, 16).ptr == digits.data() + at + n;
    };
    Glyph g{};
    if (digits.size() == 32) {
        for (std::size_t y = 0; y < glyphHeight; ++y) {
            unsigned v = 0;
            if (!nibbles(2 * y, 2, v))
                return std::nullopt;
            g[y] = static_cast<std::uint8_t>(v);
        }
        return g;
    }
    if (digits.size() == 64) {
        // Double width: every other of the sixteen columns.
        for (std::size_t y = 0; y < glyphHeight; ++y) {
            unsigned v = 0;
            if (!nibbles(4 * y, 4, v))
                return std::nullopt;
            // Bits 15, 13 and so on down to 1 become bits 7 to 0. A row of 0xC000 gives 0x80: bit
            // 15 is kept and bit 14 dropped.
            unsigned row = 0;
            for (unsigned k = 0; k < 8; ++k)
                row |= ((v >> (15 - 2 * k)) & 1U) << (7 - k);
            g[y] = static_cast<std::uint8_t>(row);
        }
        return g;
    }
    return std::nullopt;
}

// The whole of a file, unpacked when it is gzip'd.
std::optional<std::vector<std::uint8_t>> readMaybeGzipped(const std::string& path, std::string& error)
{
    // zlib passes a file without a gzip header through unchanged, so one path serves both kinds.
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) {
        error = "it cannot be opened";
        return std::nullopt;
    }
    // One byte more than allowed, so that a file of exactly the limit can be told from a longer
    // one.
    std::vector<std::uint8_t> bytes(largestFontBytes + 1);
    const int n = gzread(in, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(in);
    if (n < 0) {
        error = "it cannot be read";
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) > largestFontBytes) {
        error = "it is too large for a console font";
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

std::optional<PsfFont> parsePsf(std::span<const std::uint8_t> bytes, std::string& error)
{
    // The magic picks the format; error is written only on failure.
    if (startsWith(bytes, psf1Magic))
        return parsePsf1(bytes, error);
    if (startsWith(bytes, psf2Magic))
        return parsePsf2(bytes, error);
    error = "it is no PSF font";
    return std::nullopt;
}

std::optional<PsfFont> readPsfFile(const std::string& path, std::string& error)
{
    const auto bytes = readMaybeGzipped(path, error);
    if (!bytes)
        return std::nullopt;
    return parsePsf(*bytes, error);
}

std::map<char32_t, Glyph> readHexGlyphs(std::istream& in, const std::set<char32_t>& wanted)
{
    std::map<char32_t, Glyph> found;
    if (wanted.empty())
        return found;
    std::string line;
    // Stops as soon as every wanted character is found, which spares reading the rest of a large
    // file.
    while (found.size() < wanted.size() && std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        // At most eight hex digits, which is what a 32-bit code can hold; lines without a code
        // before the colon are passed over.
        if (colon == std::string::npos || colon == 0 || colon > 8)
            continue;
        unsigned code = 0;
        if (std::from_chars(line.data(), line.data() + colon, code, 16).ptr != line.data() + colon)
            continue;
        if (!wanted.contains(code) || found.contains(code))
            continue;
        std::string_view digits(line);
        digits.remove_prefix(colon + 1);
        // Line endings of CR LF and trailing blanks would spoil the digit count that hexGlyph goes
        // by.
        while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' '))
            digits.remove_suffix(1);
        // A line with unusable digits is not recorded, so a later line for the same code can still
        // supply the glyph.
        if (const auto g = hexGlyph(digits))
            found.emplace(code, *g);
    }
    return found;
}

Cp437Font buildCp437Font(const PsfFont* font, const std::map<char32_t, Glyph>& fallback)
{
    Cp437Font out;
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::size_t>(code);
        const char32_t ch = cp437ToUnicode(static_cast<std::uint8_t>(code));
        std::optional<std::size_t> glyph;
        // A table has the last word: when it lacks the character, the glyph at the code's own
        // position is not tried, as it may show something else.
        if (font && font->hasTable) {
            if (const auto it = font->byCharacter.find(ch); it != font->byCharacter.end())
                glyph = it->second;
        } else if (font && c < font->glyphs.size()) {
            glyph = c;
        }
        if (glyph) {
            // Glyphs are copied, so the result does not depend on the font or the fallback map
            // afterwards.
            out.glyphs[c] = font->glyphs[*glyph];
            out.sources[c] = GlyphSource::font;
        } else if (const auto it = fallback.find(ch); it != fallback.end()) {
            out.glyphs[c] = it->second;
            out.sources[c] = GlyphSource::fallback;
        } else {
            out.glyphs[c] = missingGlyph;
            out.sources[c] = GlyphSource::missing;
        }
    }
    return out;
}

std::optional<Cp437Font> loadCp437Font(std::span<const std::string_view> fontPaths, std::string_view hexPath,
                                       std::string& error)
{
    std::optional<PsfFont> font;
    std::string fontPath;
    for (const std::string_view path : fontPaths) {
        // The reason for a single path is dropped, because failing there only means trying the
        // next.
        std::string why;
        font = readPsfFile(std::string{path}, why);
        if (font) {
            fontPath = path;
            break;
        }
    }
    // What the console font lacks (all of it, without one) comes from Unifont.
    std::set<char32_t> wanted;
    for (int code = 0; code < 256; ++code)
        wanted.insert(cp437ToUnicode(static_cast<std::uint8_t>(code)));
    // Follows the same choice as buildCp437Font: a table strikes out the characters it names,
    // while a font without one is used by position and asks nothing of the hex file. erase returns
    // the next iterator, so the loop has no step of its own.
    if (font && font->hasTable)
        for (auto it = wanted.begin(); it != wanted.end();)
            it = font->byCharacter.contains(*it) ? wanted.erase(it) : std::next(it);
    else if (font)
        wanted.clear();
    std::map<char32_t, Glyph> fallback;
    std::string fallbackPath;
    if (!wanted.empty()) {
        std::ifstream hex{std::string{hexPath}};
        if (hex) {
            fallback = readHexGlyphs(hex, wanted);
            fallbackPath = hexPath;
        }
    }
    // Either source alone is enough to go on. fallbackPath is set once the hex file opens,
    // whatever glyphs were found in it.
    if (!font && fallbackPath.empty()) {
        error = "no font for the window: neither a VGA console font (Debian package console-setup-linux) nor "
                "GNU Unifont (package unifont) is installed";
        return std::nullopt;
    }
    Cp437Font out = buildCp437Font(font ? &*font : nullptr, fallback);
    out.fontPath = fontPath;
    out.fallbackPath = fallbackPath;
    return out;
}

std::optional<Cp437Font> loadCp437Font(std::string& error)
{
    return loadCp437Font(consoleFontPaths, unifontPath, error);
}

}  // namespace zemo::window
