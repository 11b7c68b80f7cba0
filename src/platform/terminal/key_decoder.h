#pragma once

// Turns the bytes a terminal sends into PC keys: ordinary keys as their
// character, extended keys as character 0 and the scan code.

#include <string>
#include <string_view>
#include <vector>

namespace zemo::terminal {

class KeyDecoder {
public:
    // Takes bytes as they come; every key they complete is appended to keys.
    void feed(std::string_view bytes, std::vector<std::string>& keys);
    // Bytes of a key are still to come (an escape sequence, a UTF-8 character).
    bool pending() const { return !held_.empty(); }
    // No more bytes came in time: a lone ESC is the Esc key, anything else held is dropped.
    void expire(std::vector<std::string>& keys);

private:
    enum class Step { done, more, drop };
    Step decode(std::string_view b, std::size_t& used, std::vector<std::string>& keys) const;
    std::string held_;
    bool skipping_ = false;  // dropping the rest of a sequence too long for a key
};

}  // namespace zemo::terminal
