#pragma once

// The one reading of UTF-8 that every name from outside goes through before
// it is shown (a message, a title bar, the media bus).

#include <cstddef>
#include <string_view>

namespace zemo {

// The well-formed sequence that starts at text[i]: its length in bytes (0
// when the bytes there are not UTF-8: a stray continuation, a cut-off or
// overlong form, a surrogate, past U+10FFFF) and the code point it gives.
struct Utf8Sequence {
    std::size_t length = 0;
    char32_t point = 0;
};

inline Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t i)
{
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80)
        return {1, b};
    std::size_t length = 0;
    char32_t point = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        point = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        point = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        point = b & 0x07;
    }
    if (length == 0 || i + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80)
            return {};
        point = point << 6 | (c & 0x3F);
    }
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {};
    return {length, point};
}

// C0 controls, DEL and the C1 controls: what a terminal acts on.
inline bool controlPoint(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace zemo
