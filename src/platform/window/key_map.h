#pragma once

// Turns the window's key events into PC keys, the same ones the terminal's
// reader gives: typed characters from the desktop's text (shift, caps lock and
// the keyboard layout already applied, code page 437 from 128 up), the keys
// that type nothing (Enter, Backspace, Esc, Tab, the cursor block, F1-F12) from
// the key itself, Ctrl with a letter as its control code. A keypad key is a
// digit when the desktop types one for it (Num Lock), else the cursor key it
// stands for. Alt combinations are no PC key here, as on the terminal.

#include <SDL.h>

#include <string>
#include <vector>

namespace zemo::window {

class KeyMapper {
public:
    // A key went down (or repeats); its keys are appended. Returns true for
    // Ctrl-C, which interrupts the program as it does on a terminal.
    bool keyDown(const SDL_Keysym& key, std::vector<std::string>& keys);
    void keyUp(const SDL_Keysym& key, std::vector<std::string>& keys);
    // Text the desktop typed (UTF-8), for the key that went down before it.
    void text(const char* utf8, std::vector<std::string>& keys);
    // Any other event, or the end of what came: a keypad key that typed no text is its cursor key.
    void settle(std::vector<std::string>& keys);

private:
    // The last key went down with the left Alt held: the text it types is no key.
    bool altDown_ = false;
    // A keypad key went down: the cursor key it is unless text follows (0: none waits).
    int keypadScanCode_ = 0;
};

}  // namespace zemo::window
