#pragma once

// Typed characters back to code page 437.

#include "platform/cp437.h"

namespace zemo::terminal {

// The code of a typed character from 128 up (the codes below are keys, not glyphs), or -1.
inline int codeOfTyped(char32_t c)
{
    for (int code = 128; code < 256; ++code)
        if (cp437ToUnicode(static_cast<std::uint8_t>(code)) == c)
            return code;
    return -1;
}

}  // namespace zemo::terminal
