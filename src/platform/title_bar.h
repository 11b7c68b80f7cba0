#pragma once

// A line of text beside the page that tells the desktop what plays: a
// terminal's title, a window's caption. The player never writes to it; the
// desktop follower (src/desktop) does, from the player's thread.

#include <string>

namespace zemo {

class TitleBar {
public:
    virtual ~TitleBar() = default;
    // Shows text (UTF-8) from now on; where it can, the realisation gives
    // the desktop back the title it had once the program ends.
    virtual void setTitle(const std::string& text) = 0;
};

}  // namespace zemo
