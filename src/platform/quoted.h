#pragma once

// A name from outside (a file, a sheet's entry, a tag) as one line of a
// message may show it: in double quotes, valid UTF-8 as it is, and every
// control byte, ESC, NUL, quote, backslash and byte that is not UTF-8 as an
// escape, so that nothing in a name can move the cursor, colour the terminal
// or cut the line short.

#include <string>
#include <string_view>

namespace zemo {

inline std::string quotedName(std::string_view name)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            escape(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here, or 0.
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
        bool good = length > 0 && i + length <= name.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto c = static_cast<unsigned char>(name[i + k]);
            good = (c & 0xC0) == 0x80;
            point = point << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates, code points past U+10FFFF, and the C1 controls.
        if (good && ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
                     (point >= 0xD800 && point <= 0xDFFF) || (point >= 0x80 && point <= 0x9F)))
            good = false;
        if (!good) {
            escape(b);
            ++i;
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    return out + '"';
}

}  // namespace zemo
