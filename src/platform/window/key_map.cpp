#include "platform/window/key_map.h"

#include <array>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace zemo::window {

namespace {

// The keys that type no text, and what the PC makes of each.
struct SpecialKey {
    SDL_Keycode key;
    char plain;    // an ordinary key's character, or 0
    int scanCode;  // an extended key's scan code, or 0
};
constexpr std::array<SpecialKey, 26> specialKeys{{
    {SDLK_RETURN, '\r', 0},
    {SDLK_RETURN2, '\r', 0},
    {SDLK_KP_ENTER, '\r', 0},
    {SDLK_BACKSPACE, '\b', 0},
    {SDLK_ESCAPE, '\x1b', 0},
    {SDLK_TAB, '\t', 0},
    {SDLK_UP, 0, scan::up},
    {SDLK_DOWN, 0, scan::down},
    {SDLK_LEFT, 0, scan::left},
    {SDLK_RIGHT, 0, scan::right},
    {SDLK_HOME, 0, scan::home},
    {SDLK_END, 0, scan::end},
    {SDLK_PAGEUP, 0, scan::pgUp},
    {SDLK_PAGEDOWN, 0, scan::pgDn},
    {SDLK_INSERT, 0, scan::ins},
    {SDLK_DELETE, 0, scan::del},
    {SDLK_F1, 0, scan::f1},
    {SDLK_F2, 0, scan::f1 + 1},
    {SDLK_F3, 0, scan::f1 + 2},
    {SDLK_F4, 0, scan::f1 + 3},
    {SDLK_F5, 0, scan::f1 + 4},
    {SDLK_F6, 0, scan::f1 + 5},
    {SDLK_F7, 0, scan::f1 + 6},
    {SDLK_F8, 0, scan::f1 + 7},
    {SDLK_F9, 0, scan::f1 + 8},
    {SDLK_F10, 0, scan::f1 + 9},
}};
static_assert(specialKeys.size() == 26);

// The keypad's cursor block, which it is while it types no digits.
struct KeypadKey {
    SDL_Keycode key;
    int scanCode;  // -1: the centre key, no PC key
};
constexpr std::array<KeypadKey, 11> keypadKeys{{
    {SDLK_KP_7, scan::home},
    {SDLK_KP_8, scan::up},
    {SDLK_KP_9, scan::pgUp},
    {SDLK_KP_4, scan::left},
    {SDLK_KP_5, -1},
    {SDLK_KP_6, scan::right},
    {SDLK_KP_1, scan::end},
    {SDLK_KP_2, scan::down},
    {SDLK_KP_3, scan::pgDn},
    {SDLK_KP_0, scan::ins},
    {SDLK_KP_PERIOD, scan::del},
}};
static_assert(keypadKeys.size() == 11);

// Ctrl with a letter gives the letter's control code, as a terminal sends it
// (and as the terminal's reader takes it: Ctrl-H is Backspace, Ctrl-J and Ctrl-M Enter).
std::string controlKey(SDL_Keycode key)
{
    const auto code = static_cast<char>(key - SDLK_a + 1);
    if (code == '\b')
        return "\b";
    if (code == '\n' || code == '\r')
        return "\r";
    return std::string(1, code);
}

}  // namespace

void KeyMapper::settle(std::vector<std::string>& keys)
{
    if (keypadScanCode_ > 0)
        keys.push_back(extendedKey(keypadScanCode_));
    keypadScanCode_ = 0;
}

bool KeyMapper::keyDown(const SDL_Keysym& key, std::vector<std::string>& keys)
{
    settle(keys);
    const Uint16 mod = key.mod;
    altDown_ = (mod & KMOD_LALT) != 0;
    if (key.sym == SDLK_F11 || key.sym == SDLK_F12) {
        keys.push_back(extendedKey(key.sym == SDLK_F11 ? scan::f11 : scan::f12));
        return false;
    }
    for (const SpecialKey& k : specialKeys) {
        if (k.key != key.sym)
            continue;
        keys.push_back(k.plain ? std::string(1, k.plain) : extendedKey(k.scanCode));
        return false;
    }
    // The desktop knows the state of Num Lock: what it types for the key says which it is.
    for (const KeypadKey& k : keypadKeys) {
        if (k.key == key.sym) {
            keypadScanCode_ = k.scanCode;
            return false;
        }
    }
    if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && key.sym >= SDLK_a && key.sym <= SDLK_z) {
        if (key.sym == SDLK_c)
            return true;
        keys.push_back(controlKey(key.sym));
    }
    return false;
}

void KeyMapper::keyUp(const SDL_Keysym& key, std::vector<std::string>& keys)
{
    settle(keys);
    if (key.sym == SDLK_LALT)
        altDown_ = false;
}

void KeyMapper::text(const char* utf8, std::vector<std::string>& keys)
{
    keypadScanCode_ = 0;  // the keypad key typed a digit
    if (altDown_)
        return;
    const std::string_view s(utf8);
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Sequence one = utf8SequenceAt(s, i);
        if (one.length == 0) {
            ++i;  // a byte that is not UTF-8 starts no character
            continue;
        }
        const char32_t c = one.point;
        i += one.length;
        if (c >= 0x20 && c < 0x7F) {
            keys.emplace_back(1, static_cast<char>(c));
            continue;
        }
        // From 128 up a character is typed as its code page 437 code, where it has one.
        if (c >= 0x80)
            for (int code = 128; code < 256; ++code)
                if (cp437ToUnicode(static_cast<std::uint8_t>(code)) == c) {
                    keys.emplace_back(1, static_cast<char>(code));
                    break;
                }
    }
}

}  // namespace zemo::window
