/*
 * Turns the text of a headless script into a list of items and plays that list against the virtual
 * clock. Parsing comes first and is all or nothing: a bad line throws ScriptError and yields no
 * list, and the items own copies of their strings, so the text can go. The runner then works in
 * bursts: start() runs items until a wait has time left, schedules its end, and the clock's event
 * resumes after that wait. Keys go to the scripted keyboard, dumps to files, drive and card items
 * to the machine handler, until ScriptEnded is thrown when the items run out.
 */
#include "platform/headless/script.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <limits>
#include <optional>

#include <unistd.h>

#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/headless/dumps.h"
#include "platform/platform.h"
#include "platform/quoted.h"
#include "platform/utf8.h"

namespace zemo {

namespace {

// Longest wait or not-ready time a line may ask for (over a hundred days).
constexpr double longestSeconds = 1e7;
// A laser fault covers some of the check's 80 answers.
constexpr int laserAnswers = 80;
// A script is a text of lines someone wrote: anything larger is refused.
constexpr std::size_t longestScript = 16 * 1024 * 1024;
// Where the sum of the waits stops (some 73,000 years of virtual time): the
// clock's arithmetic keeps far from overflowing beyond it.
constexpr std::int64_t latestWaitEnd = std::numeric_limits<std::int64_t>::max() / 4;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The words are views into s and live no longer than the text behind it. Blanks at the ends or in
// a row make no empty word: " a  b" gives "a" and "b".
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && !isBlank(s[i]))
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

// What follows the first word, blanks around it dropped.
std::string_view rest(std::string_view s, std::size_t wordsToSkip)
{
    s = trim(s);
    // Each round drops one word and the blanks after it. Blanks inside what remains stay, so names
    // may hold spaces: skipping 3 words of "drive 3 insert my disc" leaves "my disc".
    for (std::size_t w = 0; w < wordsToSkip; ++w) {
        std::size_t i = 0;
        while (i < s.size() && !isBlank(s[i]))
            ++i;
        s = trim(s.substr(i));
    }
    return s;
}

// Seconds as "12", "0.5" or "1.25"; none when the text is not such a number.
std::optional<double> secondsOf(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    int digits = 0;
    int points = 0;
    for (const char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // No sign, exponent or "inf" gets this far, so the result cannot be negative. "5." and ".5"
    // pass; "." and "1.2.3" do not.
    if (digits == 0 || points > 1)
        return std::nullopt;
    // strtod, not stod: a number too long for a double is infinite here
    // (and refused below), where stod would throw.
    const std::string text{s};
    const double v = std::strtod(text.c_str(), nullptr);
    if (!(v <= longestSeconds))
        return std::nullopt;
    return v;
}

std::optional<int> integerOf(std::string_view s, int lo, int hi)
{
    // Six digits make 999999 at most, so v cannot overflow below. Leading zeros are accepted:
    // "007" is 7.
    if (s.empty() || s.size() > 6)
        return std::nullopt;
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// A byte in hex, "E0" or "0xE0".
std::optional<int> hexByteOf(std::string_view s)
{
    // The size test leaves a bare "0x" whole, and its x then fails as a digit. "0xE0" becomes
    // "E0", and 14 * 16 + 0 gives 224.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.empty() || s.size() > 2)
        return std::nullopt;
    int v = 0;
    for (const char c : s) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

// The code page 437 code of a character, or none.
std::optional<std::uint8_t> cp437Of(char32_t c)
{
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    // The glyph table is read backwards: the index where the character is found is its code, so é
    // gives 130.
    for (int code = 128; code < 256; ++code)
        if (cp437Glyphs[static_cast<std::size_t>(code)] == c)
            return static_cast<std::uint8_t>(code);
    return std::nullopt;
}

// UTF-8 text as code page 437 bytes, or none when it holds a character the PC has not.
std::optional<std::string> cp437FromUtf8(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Sequence one = utf8SequenceAt(s, i);
        // A sequence of length 0 counts as no character; going on with it would leave i where it
        // is and loop forever.
        const auto code = one.length > 0 ? cp437Of(one.point) : std::nullopt;
        if (!code)
            return std::nullopt;
        out += static_cast<char>(*code);
        i += one.length;
    }
    return out;
}

// The fault kinds and what argument each takes.
enum class FaultArgument { none, hexByte, seconds, laserCount };
struct FaultKind {
    std::string_view name;
    FaultArgument argument;
};
static constexpr std::array<FaultKind, 9> faultKinds{{
    {"silent", FaultArgument::none},
    {"silent-at", FaultArgument::hexByte},
    {"short", FaultArgument::none},
    {"noise", FaultArgument::none},
    {"bad-disc", FaultArgument::none},
    {"not-ready", FaultArgument::seconds},
    {"laser-low", FaultArgument::laserCount},
    {"laser-stopped", FaultArgument::laserCount},
    {"none", FaultArgument::none},
}};
static_assert(faultKinds.size() == 9);

// "script "FILE" line N: " before what is wrong with a line.
std::string where(const std::string& file, int line)
{
    return "script " + quotedName(file) + " line " + std::to_string(line) + ": ";
}

// A dump that cannot be written ends the run: status 1, as any lost output.
void writeFile(const ScriptItem& item, const char* what, const std::string& text)
{
    std::string why;
    const int fd = openForWriting(item.text, why);
    if (fd >= 0) {
        if (!writeAll(fd, text))
            why = causeOf(errno);
        // The close runs even after a failed write, so the descriptor is released. Its error
        // counts too, since a lost write may be reported only then, but it does not replace an
        // earlier cause.
        if (::close(fd) != 0 && why.empty())
            why = causeOf(errno);
        if (why.empty())
            return;
    }
    throw OutputFailed{where(item.file, item.line) + "cannot write the " + what + " " + quotedName(item.text) + ": " +
                       why};
}

}  // namespace

// The first word chooses the branch, which fills the fields its kind uses. A return of false
// leaves item untouched, while a throw can leave it half filled, so its contents count only after
// true.
bool parseScriptLine(std::string_view text, const std::string& file, int line, ScriptItem& item)
{
    // Lines are split at the LF, so a CRLF script leaves a CR here that would otherwise become
    // part of the last word.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // A comment needs its # in the first column: " # note" is refused as an unknown item.
    if (!text.empty() && text.front() == '#')
        return false;
    const auto w = words(text);
    if (w.empty())
        return false;

    const auto fail = [&](const std::string& what) { return ScriptError(where(file, line) + what); };
    item = ScriptItem{};
    item.file = file;
    item.line = line;
    const std::string_view verb = w[0];

    if (verb == "wait") {
        if (w.size() != 2)
            throw fail("wait needs one number of seconds");
        const auto s = secondsOf(w[1]);
        if (!s)
            throw fail(
                "wait needs a number of seconds from 0 to 10000000, not " + quotedName(w[1]));
        item.kind = ScriptItem::Kind::wait;
        // Rounded to whole microseconds: "0.5" gives 500000, and the longest wait 10^13, far
        // inside 64 bits.
        item.micros = std::llround(*s * 1e6);
        return true;
    }
    if (verb == "key") {
        if (w.size() < 2)
            throw fail("key needs at least one key");
        item.kind = ScriptItem::Kind::keys;
        for (std::size_t i = 1; i < w.size(); ++i) {
            // Names match with case: "Esc" is a key, while "esc" is neither a name nor a single
            // character and is refused. A two-byte é fails as a name and is converted below.
            std::optional<std::string> key = keyOfName(w[i]);
            if (!key) {
                // One character that is not plain ASCII.
                const auto codes = cp437FromUtf8(w[i]);
                if (codes && codes->size() == 1)
                    key = *codes;
            }
            if (!key)
                throw fail("unknown key " + quotedName(w[i]));
            item.keys.push_back(*key);
        }
        return true;
    }
    if (verb == "type") {
        // Taken from the line rather than from the words, so runs of blanks inside the text are
        // typed as they stand. No Enter is added.
        const std::string_view typed = rest(text, 1);
        if (typed.empty())
            throw fail("type needs a text");
        const auto codes = cp437FromUtf8(typed);
        if (!codes)
            throw fail("type text holds a character that code page 437 lacks");
        item.kind = ScriptItem::Kind::keys;
        for (const char c : *codes)
            item.keys.emplace_back(1, c);
        return true;
    }
    if (verb == "screen" || verb == "attrs" || verb == "palette") {
        item.text = std::string{rest(text, 1)};
        if (item.text.empty())
            throw fail(std::string{verb} + " needs a file name");
        // The system would take the name as ending there: another file.
        if (item.text.find('\0') != std::string::npos)
            throw fail("the file name " + quotedName(item.text) + " holds a NUL byte");
        item.kind = verb == "screen"  ? ScriptItem::Kind::screen
                    : verb == "attrs" ? ScriptItem::Kind::attrs
                                      : ScriptItem::Kind::palette;
        return true;
    }
    if (verb == "card") {
        if (w.size() != 2 || (w[1] != "remove" && w[1] != "insert"))
            throw fail("card needs remove or insert");
        item.kind = w[1] == "remove" ? ScriptItem::Kind::cardRemove : ScriptItem::Kind::cardInsert;
        return true;
    }
    if (verb == "drive") {
        if (w.size() < 3)
            throw fail("drive needs a drive number 0-7 and insert, eject, power or fault");
        const auto n = integerOf(w[1], 0, 7);
        // integerOf takes leading zeros, so it is the length test that refuses "07".
        if (!n || w[1].size() != 1)
            throw fail("drive number must be 0-7, not " + quotedName(w[1]));
        item.drive = *n;
        const std::string_view action = w[2];
        if (action == "insert") {
            item.kind = ScriptItem::Kind::driveInsert;
            item.text = std::string{rest(text, 3)};
            if (item.text.find('\0') != std::string::npos)
                throw fail("the disc " + quotedName(item.text) + " holds a NUL byte");
            return true;
        }
        if (action == "eject") {
            if (w.size() != 3)
                throw fail("drive eject takes nothing more");
            item.kind = ScriptItem::Kind::driveEject;
            return true;
        }
        if (action == "power") {
            if (w.size() != 4 || (w[3] != "on" && w[3] != "off"))
                throw fail("drive power needs on or off");
            item.kind = ScriptItem::Kind::drivePower;
            item.on = w[3] == "on";
            return true;
        }
        if (action == "fault") {
            if (w.size() < 4)
                throw fail("drive fault needs a kind");
            const auto kind = std::find_if(faultKinds.begin(), faultKinds.end(),
                                           [&](const FaultKind& k) { return k.name == w[3]; });
            if (kind == faultKinds.end())
                throw fail("unknown fault " + quotedName(w[3]));
            const std::string name{kind->name};
            item.kind = ScriptItem::Kind::driveFault;
            item.text = name;
            if (kind->argument == FaultArgument::none) {
                if (w.size() != 4)
                    throw fail("fault " + name + " takes nothing more");
                return true;
            }
            if (w.size() != 5)
                throw fail("fault " + name + " needs one value");
            const std::string value{w[4]};
            // The value is converted just to test it; the number itself is not kept.
            const bool good = kind->argument == FaultArgument::hexByte ? hexByteOf(value).has_value()
                : kind->argument == FaultArgument::seconds             ? secondsOf(value).has_value()
                                                           : integerOf(value, 0, laserAnswers).has_value();
            if (!good) {
                const std::string wanted = kind->argument == FaultArgument::hexByte
                    ? "a command byte in hex (00-FF)"
                    : kind->argument == FaultArgument::seconds ? "a number of seconds"
                                                               : "a count from 0 to 80";
                throw fail("fault " + name + " needs " + wanted + ", not " + quotedName(value));
            }
            // Kept as it was written, so whoever handles the item converts it again and must
            // expect both "E0" and "0xE0".
            item.argument = value;
            return true;
        }
        throw fail("drive needs insert, eject, power or fault, not " + quotedName(action));
    }
    throw fail("unknown item " + quotedName(verb));
}

std::vector<ScriptItem> parseScript(std::string_view text, const std::string& file, int firstLine)
{
    std::vector<ScriptItem> items;
    int line = firstLine;
    for (;;) {
        // With no LF left, end is npos and substr takes all that remains, so a last line without a
        // line end still counts. A text ending in LF leaves one empty line, which gives no item.
        const std::size_t end = text.find('\n');
        const std::string_view one = text.substr(0, end);
        ScriptItem item;
        if (parseScriptLine(one, file, line, item))
            items.push_back(std::move(item));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
        ++line;
    }
    return items;
}

std::vector<ScriptItem> readScriptFile(const std::string& path)
{
    std::string text;
    std::string why;
    if (!readRegularFile(path, longestScript, text, why))
        throw ScriptError(cannotRead("the script", path, why));
    return parseScript(text, path);
}

ScriptRunner::ScriptRunner(VirtualClock& clock, ScriptedKeys& keys, const TextScreen& screen)
    : clock_(clock), keys_(keys), screen_(screen)
{
    // The handler holds this, so the runner must stay alive and at the same address for as long as
    // the clock can fire events.
    clock_.onEvent([this] { runUntilWait(); });
}

void ScriptRunner::start()
{
    waitEnd_ = clock_.nowMicros();
    runUntilWait();
}

// Runs items up to the next wait that still has time to run, which it schedules.
void ScriptRunner::runUntilWait()
{
    while (next_ < items_.size()) {
        // next_ moves on before the item runs, so an item that throws is counted by itemsRun and
        // not run a second time.
        const ScriptItem& item = items_[next_++];
        // A wait is added to the end of the one before, not to the present time, so lateness does
        // not build up: from 0, waits of 1 and 2 seconds end at 1000000 and 3000000 even if the
        // first event comes late. Comparing with the room left below latestWaitEnd keeps the sum
        // itself from overflowing.
        if (item.kind == ScriptItem::Kind::wait) {
            // However many waits there are, their sum stops at a time no run reaches.
            waitEnd_ = item.micros > latestWaitEnd - waitEnd_ ? latestWaitEnd : waitEnd_ + item.micros;
            // A wait of 0, or one whose end has already passed, schedules nothing and the loop
            // goes on at once.
            if (waitEnd_ > clock_.nowMicros()) {
                clock_.schedule(waitEnd_);
                return;
            }
            continue;
        }
        runItem(item);
    }
    // Thrown as soon as the last item is done, from start() or from within a clock event, so keys
    // pressed by the closing lines need a wait after them to be read.
    throw ScriptEnded{};
}

// Items between two waits run back to back, with no turn for the program: a dump right after a key
// line shows the screen before that key is read.
void ScriptRunner::runItem(const ScriptItem& item)
{
    switch (item.kind) {
    case ScriptItem::Kind::keys:
        for (const auto& key : item.keys)
            keys_.press(key);
        break;
    case ScriptItem::Kind::screen:
        writeFile(item, "screen", screenDump(screen_));
        break;
    case ScriptItem::Kind::attrs:
        writeFile(item, "attributes", attrsDump(screen_));
        break;
    case ScriptItem::Kind::palette:
        writeFile(item, "palette", paletteDump(screen_));
        break;
    case ScriptItem::Kind::check:
        // Calling an empty std::function would throw, so a check without an action does nothing.
        if (item.action)
            item.action();
        break;
    // runUntilWait uses up the waits; this case keeps one from falling to the default and reaching
    // the machine handler.
    case ScriptItem::Kind::wait:
        break;
    // The drive and card kinds, the range machineEvent() covers. Without a handler they are
    // dropped silently, and a new kind without its own case would land here too.
    default:
        if (machineEvent_)
            machineEvent_(item);
        break;
    }
}

}  // namespace zemo
