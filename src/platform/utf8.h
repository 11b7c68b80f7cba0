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

// The length in bytes of a sequence that starts with byte b: 1 for ASCII,
// 0 for a byte that starts none.
inline std::size_t utf8LengthOf(unsigned char b)
{
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

inline Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t i)
{
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8LengthOf(b);
    if (length == 1)
        return {1, b};
    if (length == 0 || i + length > text.size())
        return {};
    auto point = static_cast<char32_t>(b & (0x7F >> length));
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

// Whether the text ends inside a sequence that starts at text[i]: its
// first bytes are all there is, and the rest may still come.
inline bool utf8CutOff(std::string_view text, std::size_t i)
{
    const std::size_t length = utf8LengthOf(static_cast<unsigned char>(text[i]));
    if (length < 2 || i + length <= text.size())
        return false;
    for (std::size_t k = i + 1; k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return false;
    return true;
}

// C0 controls, DEL and the C1 controls: what a terminal acts on.
inline bool controlPoint(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace zemo
