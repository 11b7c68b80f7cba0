#pragma once

// The screen as the script's dumps write it.

#include <string>

#include "platform/text_screen.h"

namespace zemo {

// The visible page: 25 lines of 80 characters, code page 437 shown as UTF-8.
std::string screenDump(const TextScreen& screen);
// The visible page: 25 lines of 80 attribute bytes, two upper-case hex digits each.
std::string attrsDump(const TextScreen& screen);
// One line: the display colour of attributes 0 to 15.
std::string paletteDump(const TextScreen& screen);

}  // namespace zemo
