#pragma once

// Turns the window's key events into PC keys, the same ones the terminal's
// reader gives: typed characters from the desktop's text (shift, caps lock and
// the keyboard layout already applied, code page 437 from 128 up), the keys
// that type nothing (Enter, Backspace, Esc, Tab, the cursor block, F1-F12, the
// keypad without Num Lock) from the key itself, Ctrl with a letter as its
// control code. Alt combinations are no PC key here, as on the terminal.

#include <SDL.h>

#include <string>
#include <vector>

namespace zemo::window {

class KeyMapper {
public:
    // A key went down (or repeats); its keys are appended. Returns true for
    // Ctrl-C, which interrupts the program as it does on a terminal.
    bool keyDown(const SDL_Keysym& key, std::vector<std::string>& keys);
    void keyUp(const SDL_Keysym& key);
    // Text the desktop typed (UTF-8).
    void text(const char* utf8, std::vector<std::string>& keys);

private:
    // The last key went down with the left Alt held: the text it types is no key.
    bool altDown_ = false;
};

}  // namespace zemo::window
