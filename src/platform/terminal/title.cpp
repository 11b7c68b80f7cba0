#include "platform/terminal/title.h"

#include <array>
#include <string_view>

#include "platform/printable.h"
#include "platform/utf8.h"

namespace zemo::terminal {

namespace {

// Terminals that take xterm's OSC 2 and keep a title stack, by the start of $TERM.
constexpr std::array<std::string_view, 3> xtermFamily{"xterm", "foot", "alacritty"};
static_assert(xtermFamily.size() == 3);

// A title longer than this is cut (between characters).
constexpr std::size_t longestTitle = 200;

bool ofXtermFamily(const std::string& term)
{
    for (const std::string_view name : xtermFamily)
        if (term.compare(0, name.size(), name) == 0)
            return true;
    return false;
}

}  // namespace

TitleSequences titleSequences(const TitleFacts& facts)
{
    TitleSequences seq;
    if (ofXtermFamily(facts.term)) {
        seq.begin = "\x1b]2;";
        seq.end = "\x07";
        seq.save = "\x1b[22;2t";
        seq.restore = "\x1b[23;2t";
    } else if (facts.statusLine && !facts.toStatus.empty() && !facts.fromStatus.empty()) {
        // No way to read back what the status line held: it is hidden again.
        seq.begin = facts.toStatus;
        seq.end = facts.fromStatus;
        seq.restore = facts.hideStatus;
    }
    return seq;
}

std::string titleBytes(const TitleSequences& seq, const std::string& text)
{
    if (!seq.usable())
        return {};
    return seq.begin + printableText(text, longestTitle) + seq.end;
}

std::string asciiTitle(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence seq = utf8SequenceAt(text, i);
        out += seq.length == 1 ? text[i] : '?';
        i += seq.length == 0 ? 1 : seq.length;
    }
    return out;
}

}  // namespace zemo::terminal
