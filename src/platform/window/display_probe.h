#pragma once

// Which of the desktop's displays answer, asked before SDL is: SDL and the
// libraries below it say only "x11 not available" where no X server
// answers, and libwayland prints a line of its own beside the program's
// where there is no compositor. Each display named (DISPLAY, WAYLAND_DISPLAY)
// is reached the way its library reaches it, and what keeps it away is put
// in the program's own words.

#include <string>
#include <vector>

namespace zemo::window {

// A display the window may open on.
struct DisplayFound {
    std::string driver;  // SDL's video driver for it: "x11" or "wayland"
    std::string name;    // as the user named it (DISPLAY or WAYLAND_DISPLAY)
};

// The displays that answer, X first (as SDL tries them); none, with one
// sentence in error, when none does or none is named.
std::vector<DisplayFound> answeringDisplays(std::string& error);

// What keeps the X server named away ("" when it takes the connection), and
// what keeps the Wayland compositor named away; reached as their libraries
// reach them, each saying nothing on standard error.
std::string x11Cause(const std::string& display);
std::string waylandCause(const std::string& display);

}  // namespace zemo::window
