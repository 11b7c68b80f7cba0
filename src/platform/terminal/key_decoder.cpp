#include "platform/terminal/key_decoder.h"

#include <array>
#include <charconv>

#include "platform/platform.h"
#include "platform/terminal/glyphs.h"
#include "platform/utf8.h"

namespace zemo::terminal {

namespace {

constexpr char esc = '\x1b';
// The longest key a terminal sends is a few bytes ("ESC [ 2 4 ; 8 ~").
constexpr std::size_t longestKey = 32;

// The key of ESC [ n ~ (and the rxvt forms ending in ^, $ or @), by n.
struct TildeKey {
    int number;
    int scanCode;
};
constexpr std::array<TildeKey, 20> tildeKeys{{
    {1, scan::home}, {2, scan::ins}, {3, scan::del}, {4, scan::end}, {5, scan::pgUp}, {6, scan::pgDn},
    {7, scan::home}, {8, scan::end},  // rxvt
    {11, scan::f1 + 0}, {12, scan::f1 + 1}, {13, scan::f1 + 2}, {14, scan::f1 + 3}, {15, scan::f1 + 4},
    {17, scan::f1 + 5}, {18, scan::f1 + 6}, {19, scan::f1 + 7}, {20, scan::f1 + 8}, {21, scan::f1 + 9},
    {23, scan::f11}, {24, scan::f12},
}};
static_assert(tildeKeys.size() == 20);

// The key of a final letter after ESC [ or ESC O (modifiers ignored).
int letterKey(char c)
{
    switch (c) {
    case 'A': return scan::up;
    case 'B': return scan::down;
    case 'C': return scan::right;
    case 'D': return scan::left;
    case 'H': return scan::home;
    case 'F': return scan::end;
    case 'P': return scan::f1;
    case 'Q': return scan::f1 + 1;
    case 'R': return scan::f1 + 2;
    case 'S': return scan::f1 + 3;
    default: return 0;
    }
}

int tildeKey(std::string_view params)
{
    int n = 0;
    const auto first = params.substr(0, params.find(';'));
    if (first.empty() || std::from_chars(first.data(), first.data() + first.size(), n).ec != std::errc{})
        return 0;
    for (const TildeKey& k : tildeKeys)
        if (k.number == n)
            return k.scanCode;
    return 0;
}

}  // namespace

// One key from the front of b: done (used bytes make a key, or nothing when
// they were dropped), more (b is an unfinished key), drop (used bytes are junk).
KeyDecoder::Step KeyDecoder::decode(std::string_view b, std::size_t& used, std::vector<std::string>& keys) const
{
    const auto c0 = static_cast<unsigned char>(b[0]);
    used = 1;
    if (c0 == static_cast<unsigned char>(esc)) {
        if (b.size() < 2)
            return Step::more;
        const char c1 = b[1];
        if (c1 == esc) {
            keys.emplace_back(1, esc);  // the first of two Esc presses
            return Step::done;
        }
        if (c1 == 'O') {
            // SS3: ESC O [digits] letter
            std::size_t i = 2;
            while (i < b.size() && b[i] >= '0' && b[i] <= '9')
                ++i;
            if (i >= b.size())
                return Step::more;
            used = i + 1;
            if (b[i] == 'M') {
                keys.emplace_back(1, '\r');  // keypad Enter
                return Step::done;
            }
            if (const int k = letterKey(b[i]))
                keys.push_back(extendedKey(k));
            return Step::done;
        }
        if (c1 == '[') {
            if (b.size() < 3)
                return Step::more;
            if (b[2] == '[') {
                // linux console F1-F5: ESC [ [ A..E
                if (b.size() < 4)
                    return Step::more;
                used = 4;
                if (b[3] >= 'A' && b[3] <= 'E')
                    keys.push_back(extendedKey(scan::f1 + (b[3] - 'A')));
                return Step::done;
            }
            // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E
            std::size_t i = 2;
            while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F)
                ++i;
            const std::string_view params = b.substr(2, i - 2);
            // rxvt ends its shifted keys with '$'
            if (i < b.size() && b[i] == '$' && !params.empty()) {
                used = i + 1;
                if (const int k = tildeKey(params))
                    keys.push_back(extendedKey(k));
                return Step::done;
            }
            while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F)
                ++i;
            if (i >= b.size())
                return Step::more;
            const auto fin = static_cast<unsigned char>(b[i]);
            if (fin < 0x40 || fin > 0x7E) {
                used = i;  // broken off: drop what came, then read on from this byte
                return Step::drop;
            }
            used = i + 1;
            int k = 0;
            if (fin == '~' || fin == '^' || fin == '@')
                k = tildeKey(params);
            else if (i == 2 + params.size())
                k = letterKey(static_cast<char>(fin));
            if (k)
                keys.push_back(extendedKey(k));
            return Step::done;
        }
        // ESC and another key: an Alt combination, not one of the PC's keys
        used = 2;
        return Step::drop;
    }
    switch (c0) {
    case '\r':
    case '\n': keys.emplace_back(1, '\r'); return Step::done;
    case 0x7F:
    case 0x08: keys.emplace_back(1, '\b'); return Step::done;
    case 0x00: return Step::drop;  // Ctrl-Space: would read as a broken extended key
    default: break;
    }
    if (c0 < 0x80) {
        keys.emplace_back(1, static_cast<char>(c0));
        return Step::done;
    }
    const Utf8Sequence typed = utf8SequenceAt(b, 0);
    if (typed.length == 0)
        return utf8CutOff(b, 0) ? Step::more : Step::drop;
    used = typed.length;
    if (const int code = codeOfTyped(typed.point); code >= 0)
        keys.emplace_back(1, static_cast<char>(code));
    return Step::done;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<std::string>& keys)
{
    // The rest of a sequence too long to be a key goes, up to its final byte.
    while (skipping_ && !bytes.empty()) {
        const auto b = static_cast<unsigned char>(bytes.front());
        if (b < 0x20 || b > 0x7E) {
            skipping_ = false;
            break;
        }
        bytes.remove_prefix(1);
        if (b >= 0x40)
            skipping_ = false;
    }
    held_.append(bytes);
    std::size_t start = 0;
    while (start < held_.size()) {
        std::size_t used = 0;
        const Step step = decode(std::string_view{held_}.substr(start), used, keys);
        if (step == Step::more)
            break;
        start += used;
    }
    held_.erase(0, start);
    // No key is this long: an endless sequence is dropped rather than held.
    if (held_.size() > longestKey) {
        held_.clear();
        skipping_ = true;
    }
}

void KeyDecoder::expire(std::vector<std::string>& keys)
{
    skipping_ = false;
    if (held_.size() == 1 && held_[0] == esc)
        keys.emplace_back(1, esc);
    held_.clear();
}

}  // namespace zemo::terminal
