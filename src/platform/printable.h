#pragma once

// A name from outside (a sheet's TITLE, a tag) as a title bar or the media
// bus may show it: valid UTF-8 kept as it is, every control character (C0,
// DEL, C1) a blank, every byte that is not UTF-8 the replacement character,
// blanks at the ends dropped, and no longer than maxBytes (cut between
// characters). Nothing in a name can then move a terminal's cursor, end its
// title early or make a bus message invalid.

#include <cstddef>
#include <string>
#include <string_view>

namespace zemo {

inline std::string printableText(std::string_view text, std::size_t maxBytes = 200)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::string_view piece;
        std::size_t length = 1;
        if (b < 0x20 || b == 0x7F) {
            piece = " ";
        } else if (b < 0x80) {
            piece = text.substr(i, 1);
        } else {
            // The length of a well-formed sequence starting here, or 0.
            std::size_t want = 0;
            char32_t point = 0;
            if (b >= 0xC2 && b <= 0xDF) {
                want = 2;
                point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                want = 3;
                point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                want = 4;
                point = b & 0x07;
            }
            bool good = want > 0 && i + want <= text.size();
            for (std::size_t k = 1; good && k < want; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                good = (c & 0xC0) == 0x80;
                point = point << 6 | (c & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            const bool overlong = (want == 3 && point < 0x800) || (want == 4 && point < 0x10000);
            if (good && (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
                good = false;
            if (!good) {
                piece = replacement;
            } else {
                length = want;
                piece = point <= 0x9F ? std::string_view(" ") : text.substr(i, want);  // a C1 control
            }
        }
        if (out.size() + piece.size() > maxBytes)
            break;
        if (!(piece == " " && (out.empty() || out.back() == ' ')))
            out += piece;
        i += length;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace zemo
