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

#include "platform/utf8.h"

namespace zemo {

inline std::string printableText(std::string_view text, std::size_t maxBytes = 200)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence seq = utf8SequenceAt(text, i);
        const std::size_t length = seq.length == 0 ? 1 : seq.length;
        const std::string_view piece = seq.length == 0         ? replacement
                                       : controlPoint(seq.point) ? std::string_view(" ")
                                                                 : text.substr(i, length);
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
