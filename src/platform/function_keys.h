#pragma once

// The texts that F1-F12 produce, shared by the terminal and scripted key readers.

#include <array>
#include <string>

namespace zemo {

class FunctionKeys {
public:
    // Function key n (1-10 F1-F10, 30 F11, 31 F12) produces text from now on;
    // an empty text gives the key back its extended code. Other n are ignored.
    void assign(int n, const std::string& text);
    // The key as the player receives it: an assigned F-key's text, else the key itself.
    std::string translate(const std::string& key) const;
    // The text of F1..F12 (index 1-12), "" when unassigned.
    const std::string& text(int functionKey) const;

private:
    std::array<std::string, 12> texts_{};
};

// The F-key (1-12) of an extended key, or 0.
int functionKeyOf(const std::string& key);

}  // namespace zemo
