#pragma once

// A name from outside (a file, a sheet's entry, a tag) as one line of a
// message may show it: in double quotes, valid UTF-8 as it is, and every
// control byte, ESC, NUL, quote, backslash and byte that is not UTF-8 as an
// escape, so that nothing in a name can move the cursor, colour the terminal
// or cut the line short.

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace zemo {

inline std::string quotedName(std::string_view name)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Sequence seq = utf8SequenceAt(name, i);
        if (seq.length == 0 || controlPoint(seq.point)) {
            // Every byte of a control character (C1 ones take two) escaped.
            const std::size_t bytes = seq.length == 0 ? 1 : seq.length;
            for (std::size_t k = 0; k < bytes; ++k) {
                const auto b = static_cast<unsigned char>(name[i + k]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += bytes;
            continue;
        }
        if (seq.point == '"' || seq.point == '\\')
            out += '\\';
        out.append(name.substr(i, seq.length));
        i += seq.length;
    }
    return out + '"';
}

}  // namespace zemo
