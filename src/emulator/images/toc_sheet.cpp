// cdrdao's TOC sheets: a header (CATALOG, the session type, CD_TEXT), then
// one TRACK after another, each made of the stretches of files and silence
// that follow it, with START or PREGAP marking where index 1 begins and
// INDEX the indexes after it. Raw audio files hold big-endian samples, as
// cdrdao reads and writes them; a ".wav" (or another sound file) is decoded.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t largestSheet = 1 << 20;  // a real sheet is a few kilobytes
// A byte offset or a length, far past a disc, short of any overflow.
constexpr std::int64_t largestNumber = std::int64_t{1} << 40;
// Added to a block's bytes when a TRACK line says RW or RW_RAW: an audio frame then takes 2352 +
// 96 = 2448 bytes in a raw file.
constexpr std::int64_t subChannelBytes = 96;
// Minutes a time inside a file may have: far past a disc, short of any overflow.
constexpr std::int64_t mostMinutes = 99999;

// TRACK modes and the bytes of each of their blocks in a data file.
struct TocMode {
    std::string_view word;
    std::int64_t blockBytes;
    bool audio;
};
// For a data mode blockBytes is also the number of units in a frame, and disc() divides by it, so
// it must stay above zero.
static constexpr std::array<TocMode, 9> tocModes{{
    {"AUDIO", 2352, true},
    {"MODE0", 2336, false},
    {"MODE1", 2048, false},
    {"MODE1_RAW", 2352, false},
    {"MODE2", 2336, false},
    {"MODE2_FORM1", 2048, false},
    {"MODE2_FORM2", 2324, false},
    {"MODE2_FORM_MIX", 2336, false},
    {"MODE2_RAW", 2352, false},
}};
static_assert(tocModes.size() == 9);

enum class Kind : std::uint8_t {
    word,    // a keyword
    text,    // a "string", escapes undone
    number,  // digits
    msf,     // MM:SS:FF, held as frames
    hash,    // # before a byte offset
    open,    // {
    close,   // }
    colon,
    comma,
    end,
};

// A number leaves text empty and is shown by its value; a time fills both, with text as written
// and value in frames. No token spans lines, so line is where it stands.
struct Token {
    Kind kind = Kind::end;
    std::string text;
    std::int64_t value = 0;
    int line = 0;
};

// Carries a line number but not the sheet's name, which the lexer does not know; openTocSheet
// catches it and builds the MachineError from both.
class TocError {
public:
    TocError(int line, std::string what) : line(line), what(std::move(what)) {}
    int line;
    std::string what;
};

// The sheet's tokens one at a time, so that what a sheet holds costs no
// more than the sheet itself.
class Lexer {
public:
    // Keeps a reference, so the text has to outlive the lexer; openTocSheet holds it in a local
    // for that long.
    explicit Lexer(const std::string& text) : text_(text) {}

    // Skips blanks, line ends and // comments until a token begins. Once the text is used up, each
    // further call returns an end token again, so a caller may look past the end without harm.
    Token next()
    {
        const std::string& text = text_;
        // A reference to the member, so that digits() and this method move the same position.
        std::size_t& i = i_;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\n') {
                ++line_;
                ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n')
                    ++i;
            } else if (c == '"') {
                Token t{Kind::text, {}, 0, line_};
                ++i;
                while (true) {
                    // A string has to close on its own line. Without this, a forgotten quote would
                    // swallow the following lines and the error would point far from its cause.
                    if (i >= text.size() || text[i] == '\n')
                        throw TocError(line_, "a string is not closed");
                    if (text[i] == '"') {
                        ++i;
                        break;
                    }
                    // An escaped quote is used up here and so never reaches the closing test
                    // above. A backslash meant as such has to be written twice.
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        ++i;
                        // \ooo: the byte of that octal value; \x: x itself.
                        int value = 0;
                        std::size_t n = 0;
                        // At most three digits belong to the escape: \101 is 1 * 64 + 0 * 8 + 1 =
                        // 65, the letter A, and in \1012 the 2 stands for itself. Three digits can
                        // reach 511, hence the mask to one byte.
                        while (n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                            value = value * 8 + (text[i++] - '0');
                            ++n;
                        }
                        if (n > 0)
                            t.text += static_cast<char>(value & 0xFF);
                        else
                            t.text += text[i++];
                        continue;
                    }
                    t.text += text[i++];
                }
                return t;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                const std::size_t from = i;
                Token t{Kind::number, {}, 0, line_};
                // The result can be ignored, as the branch was entered on a digit; the same holds
                // for the seconds, which the look ahead has already seen.
                digits(t.value);
                // MM:SS:FF; a number, a colon and a number ("0:9" in a LANGUAGE_MAP) are three tokens.
                std::size_t second = i + 1;
                // Looks ahead without moving i, because "0:9" must leave the colon and the 9 for
                // the next calls. Only digits followed by a second colon make it a time.
                while (second < text.size() && std::isdigit(static_cast<unsigned char>(text[second])))
                    ++second;
                if (i + 1 < text.size() && text[i] == ':' && second > i + 1 && second < text.size() && text[second] == ':') {
                    std::int64_t sec = 0, f = 0;
                    ++i;
                    digits(sec);
                    ++i;
                    // After two colons it can only be a time, so a missing frame field is an error
                    // and not three separate tokens.
                    if (!digits(f))
                        throw TocError(line_, "the time " + quotedName(text.substr(from, i - from)) +
                                                  " is not of the form MM:SS:FF");
                    const std::string written = text.substr(from, i - from);
                    // Minutes past 99 are a time inside a long file; the disc's own bound is checked on it.
                    if (t.value > mostMinutes)
                        throw TocError(line_, "minute " + std::to_string(t.value) + " in " + quotedName(written) +
                                                  " is past any file of a disc");
                    if (sec > 59)
                        throw TocError(line_, "second " + std::to_string(sec) + " in " + quotedName(written) + " is past 59");
                    if (f > 74)
                        throw TocError(line_, "frame " + std::to_string(f) + " in " + quotedName(written) + " is past 74");
                    t.kind = Kind::msf;
                    t.text = written;
                    // 01:02:03 becomes 4500 + 150 + 3 = 4653 frames. With the minutes bounded
                    // above, the largest time stays below 2^31 frames.
                    t.value = t.value * framesPerMinute + sec * framesPerSecond + f;
                }
                return t;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                Token t{Kind::word, {}, 0, line_};
                // Digits and underscores count after the first character, so MODE1_RAW is one
                // word.
                while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
                    t.text += text[i++];
                return t;
            } else {
                static constexpr std::array<std::pair<char, Kind>, 5> marks{
                    {{'#', Kind::hash}, {'{', Kind::open}, {'}', Kind::close}, {':', Kind::colon}, {',', Kind::comma}}};
                const auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == c; });
                if (it == marks.end())
                    throw TocError(line_, "unexpected " + quotedName(std::string(1, c)));
                ++i;
                return {it->second, std::string(1, c), 0, line_};
            }
        }
        return {Kind::end, {}, 0, line_};
    }

private:
    // Reads the digits at the current position into v and moves past them; false, with v at 0,
    // when there are none. Fifteen digits stay below 10^15, which leaves room in 64 bits for the
    // later multiplication by the bytes of a pair.
    bool digits(std::int64_t& v)
    {
        std::size_t n = 0;
        v = 0;
        while (i_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i_]))) {
            if (++n > 15)
                throw TocError(line_, "a number is too long");
            v = v * 10 + (text_[i_++] - '0');
        }
        return n > 0;
    }

    const std::string& text_;
    std::size_t i_ = 0;
    int line_ = 1;
};

// A stretch of a track, counted in its units (sample pairs for audio, bytes for data).
struct Piece {
    // Set by add() from the track's length so far; whatever the caller put there is replaced.
    std::int64_t at = 0;  // from the track's beginning
    std::int64_t length = 0;
    int source = -1;      // silence
    std::int64_t firstByte = 0;
    std::int64_t frameBytes = audioSectorBytes;
};

// Collects one TRACK while track() reads it; disc() later turns it into a DiscTrack and segments.
// Lengths, start and pieces are in units, 588 to a frame for audio and blockBytes for data,
// whereas indexes are in frames.
struct TocTrack {
    TocMode mode{};
    std::int64_t frameBytes = audioSectorBytes;  // a block in a raw file, sub-channel data included
    bool copy = false;
    bool preEmphasis = false;
    bool fourChannels = false;
    std::int64_t length = 0;  // units
    // Stays empty without START or PREGAP, which disc() takes as 0, so that index 1 begins with
    // the track.
    std::optional<std::int64_t> start;
    std::vector<std::int64_t> indexes;  // frames after the start
    std::vector<Piece> pieces;
    TrackNames names;
    std::int64_t unitsPerFrame() const { return mode.audio ? pairsPerSector : mode.blockBytes; }
};

// One entry for each distinct path, however many tracks take a stretch from it, so that a file is
// opened for audio once.
struct OpenFile {
    std::string path;
    bool sound = false;
    // For an opened audio source its own count, four bytes a pair for a decoded file; for a file
    // only looked at, its size on disk.
    std::int64_t bytes = 0;
    int source = -1;  // opened for its audio, or only looked at (a data track's)
};

// Parses by looking one token ahead: read() handles the words before the first TRACK, track()
// collects each track, and disc() places them one after another on the disc. An object serves a
// single read(), as disc() moves names and sources out.
class TocReader {
public:
    // sheet_ is declared before dir_ and so initialised first; dir_ has to use the member, since
    // the parameter has been moved from by then.
    TocReader(const std::string& text, std::string sheet)
        : lexer_(text), sheet_(std::move(sheet)), dir_(fs::path(sheet_).parent_path().string())
    {
        // May already throw a TocError for the sheet's first token, so the construction has to
        // stand inside openTocSheet's try.
        current_ = lexer_.next();
    }

    // The header words count only before the first TRACK, because track() consumes every word up
    // to the next TRACK and refuses those it does not know. The session type is accepted and
    // changes nothing.
    std::shared_ptr<const Media> read()
    {
        while (peek().kind != Kind::end) {
            const Token w = take();
            if (w.kind != Kind::word)
                fail(w, "a keyword was expected, not " + shown(w));
            if (w.text == "CATALOG") {
                const Token c = expect(Kind::text, "CATALOG needs its number in quotes");
                if (c.text.size() != 13 || !std::all_of(c.text.begin(), c.text.end(), [](char d) { return d >= '0' && d <= '9'; }))
                    fail(c, "the CATALOG number " + quotedName(c.text) + " is not 13 digits");
                names_.catalogue = c.text;
            } else if (w.text == "CD_DA" || w.text == "CD_ROM" || w.text == "CD_ROM_XA" || w.text == "CD_I") {
            } else if (w.text == "CD_TEXT") {
                cdText(names_.title, names_.performer);
            } else if (w.text == "TRACK") {
                track(w);
            } else {
                fail(w, "unknown word " + quotedName(w.text));
            }
        }
        if (tracks_.empty())
            throw MachineError(what() + " names no tracks");
        return disc();
    }

private:
    const Token& peek() const { return current_; }
    // Fetches the following token at once, so a malformed one is reported before the caller has
    // dealt with the token returned here. The end token stays in place, and taking it again is
    // harmless.
    Token take()
    {
        Token t = std::move(current_);
        current_ = t.kind == Kind::end ? t : lexer_.next();
        return t;
    }
    bool takeWord(std::string_view word)
    {
        if (peek().kind == Kind::word && peek().text == word) {
            take();
            return true;
        }
        return false;
    }
    // Consumes the token even when it is the wrong one; the error names that token's line.
    Token expect(Kind kind, const std::string& otherwise)
    {
        const Token t = take();
        if (t.kind != kind)
            fail(t, otherwise);
        return t;
    }
    [[noreturn]] void fail(const Token& t, const std::string& why) const { throw TocError(t.line, why); }
    static std::string shown(const Token& t)
    {
        return t.kind == Kind::end ? "the end of the sheet" : quotedName(t.text.empty() ? std::to_string(t.value) : t.text);
    }
    std::string what() const { return "the TOC sheet " + quotedName(sheet_); }
    // Tells an optional length from the next keyword: a length begins with a digit, a keyword does
    // not.
    bool lengthFollows() const { return peek().kind == Kind::number || peek().kind == Kind::msf; }

    // CD_TEXT { LANGUAGE_MAP { n : code ... } LANGUAGE n { ITEM value ... } ... }:
    // the names of the lowest language.
    void cdText(std::string& title, std::string& performer)
    {
        expect(Kind::open, "CD_TEXT needs a block in { }");
        std::int64_t language = -1;
        while (peek().kind != Kind::close) {
            const Token w = take();
            if (w.kind == Kind::word && w.text == "LANGUAGE_MAP") {
                skipBlock();
            } else if (w.kind == Kind::word && w.text == "LANGUAGE") {
                const Token n = expect(Kind::number, "LANGUAGE needs its number");
                expect(Kind::open, "LANGUAGE needs a block in { }");
                // The lowest number wins in either order: with block 1 before block 0, the names
                // of 0 replace those of 1, and with 0 first, block 1 is read but not kept.
                const bool keep = language < 0 || n.value < language;
                if (keep)
                    language = n.value;
                while (peek().kind != Kind::close) {
                    // The message is built before expect takes the token, so it names the
                    // offending one. The end of the sheet fails here as well, which keeps the loop
                    // from running on after a missing brace.
                    const Token item = expect(Kind::word, "a CD-TEXT item was expected, not " + shown(peek()));
                    if (peek().kind == Kind::text) {
                        // Escapes have become plain bytes by now, so nameText sees the characters
                        // they stand for and can tell UTF-8 from Latin-1.
                        const std::string value = nameText(take().text);
                        if (keep && item.text == "TITLE")
                            title = value;
                        else if (keep && item.text == "PERFORMER")
                            performer = value;
                    } else if (peek().kind == Kind::open) {
                        skipBlock();  // binary data
                    }
                }
                take();
            } else {
                fail(w, "unexpected " + shown(w) + " in CD_TEXT");
            }
        }
        take();
    }
    void skipBlock()
    {
        // Kept for the error, which then points at the line where the unclosed block begins and
        // not at the end of the sheet.
        const Token open = expect(Kind::open, "a block in { } was expected");
        int depth = 1;
        while (depth > 0) {
            const Token t = take();
            if (t.kind == Kind::end)
                fail(open, "a block in { } is not closed");
            // Nested blocks are counted: { { } } runs 1, 2, 1, 0. Braces inside quotes arrive as
            // part of a text token and do not count.
            depth += t.kind == Kind::open ? 1 : t.kind == Kind::close ? -1 : 0;
        }
    }

    // A position or a length of an audio track: MM:SS:FF or a count of samples.
    std::int64_t samplePos(const Token& t) const { return t.kind == Kind::msf ? t.value * pairsPerSector : t.value; }
    // A length of a data track: MM:SS:FF in blocks or a count of bytes.
    std::int64_t dataLength(const Token& t, const TocTrack& tr) const
    {
        // A time becomes frames times the units of a frame. A plain number is in bytes, which an
        // audio track rounds up to pairs: 5 bytes are (5 + 3) / 4 = 2 pairs.
        return t.kind == Kind::msf ? t.value * tr.unitsPerFrame() : tr.mode.audio ? (t.value + bytesPerPair - 1) / bytesPerPair : t.value;
    }

    // The caller gets a reference into files_, which later insertions leave valid because a
    // std::map does not move its elements. A file first named by a data track is opened as a
    // source only once an audio track asks for it.
    OpenFile& file(const Token& name, bool forAudio)
    {
        const std::string path = findNamedFile(dir_, name.text, what());
        // Normalised, so that "a.wav" and "./a.wav" share one entry and one source.
        const std::string key = fs::path(path).lexically_normal().string();
        auto [it, fresh] = files_.try_emplace(key);
        OpenFile& f = it->second;
        if (fresh) {
            f.path = key;
            f.sound = isSoundFileName(key);
            order_.push_back(key);
        }
        try {
            if (forAudio && f.source < 0) {
                sources_.push_back(f.sound ? openSoundFile(key) : openRawSource(key, true));
                // This index is what pieces and segments carry as their source, so sources_ must
                // only grow at its end.
                f.source = static_cast<int>(sources_.size()) - 1;
                f.bytes = sources_.back()->bytes();
            } else if (fresh && !forAudio) {
                checkRegularFile(key, "the file");
                std::error_code ec;
                f.bytes = static_cast<std::int64_t>(fs::file_size(key, ec));
            }
        } catch (const MachineError& e) {
            throw MachineError(what() + ": " + e.what());
        }
        return f;
    }

    // Appends a piece at the end of the track. The single length is checked before the sum, so the
    // sum cannot overflow, and the limit of 100 minutes keeps the frame counts in disc() well
    // inside 32 bits.
    void add(TocTrack& tr, const Token& where, Piece p)
    {
        if (p.length < 0 || p.length > largestNumber)
            fail(where, "a length is out of range");
        p.at = tr.length;
        tr.length += p.length;
        if (tr.length > std::int64_t{100} * framesPerMinute * tr.unitsPerFrame())
            fail(where, "the track is longer than a disc");
        // An empty stretch leaves no piece; a track made of nothing else is refused by track() for
        // holding nothing.
        if (p.length > 0)
            tr.pieces.push_back(p);
    }

    void track(const Token& head)
    {
        if (tracks_.size() >= 99)
            fail(head, "the sheet has more than 99 tracks");
        TocTrack tr;
        const Token m = take();
        const auto mode = std::find_if(tocModes.begin(), tocModes.end(), [&](const TocMode& x) { return m.kind == Kind::word && x.word == m.text; });
        if (mode == tocModes.end())
            fail(m, "a TRACK without its mode (AUDIO, MODE1, ...), not " + shown(m));
        tr.mode = *mode;
        tr.frameBytes = tr.mode.blockBytes;
        // Takes at most one of the two words, as || stops at the first that matches.
        if (takeWord("RW") || takeWord("RW_RAW"))
            tr.frameBytes += subChannelBytes;
        tr.names.number = static_cast<int>(tracks_.size()) + 1;
        bool startGiven = false;
        int startLine = 0;
        // Ends at the next TRACK, at the end of the sheet or at anything that is no word; read()
        // then reports a stray token of that last kind.
        while (peek().kind == Kind::word && peek().text != "TRACK") {
            const Token w = take();
            const std::string& k = w.text;
            if (k == "NO") {
                const Token f = expect(Kind::word, "NO needs COPY or PRE_EMPHASIS");
                if (f.text == "COPY")
                    tr.copy = false;
                else if (f.text == "PRE_EMPHASIS")
                    tr.preEmphasis = false;
                else
                    fail(f, "NO needs COPY or PRE_EMPHASIS");
            } else if (k == "COPY") {
                tr.copy = true;
            } else if (k == "PRE_EMPHASIS") {
                tr.preEmphasis = true;
            } else if (k == "TWO_CHANNEL_AUDIO") {
                tr.fourChannels = false;
            } else if (k == "FOUR_CHANNEL_AUDIO") {
                tr.fourChannels = true;
            } else if (k == "ISRC") {
                const Token c = expect(Kind::text, "ISRC needs its code in quotes");
                if (c.text.size() != 12 || !std::all_of(c.text.begin(), c.text.end(), [](char d) {
                        return std::isupper(static_cast<unsigned char>(d)) || std::isdigit(static_cast<unsigned char>(d));
                    }))
                    fail(c, "the ISRC " + quotedName(c.text) + " is not 12 letters and digits");
                tr.names.isrc = c.text;
            } else if (k == "CD_TEXT") {
                cdText(tr.names.title, tr.names.performer);
            } else if (k == "PREGAP") {
                const Token len = expect(Kind::msf, "PREGAP needs a time MM:SS:FF");
                // The silence of a pre-gap has to be the first thing in the track, because the
                // start is set to the length reached right after it: 00:02:00 of audio puts it at
                // 150 * 588 = 88200 pairs.
                if (startGiven || !tr.pieces.empty() || tr.length > 0)
                    fail(w, "PREGAP must come before the track's data and instead of START");
                add(tr, w, {0, len.value * tr.unitsPerFrame(), -1, 0, tr.frameBytes});
                tr.start = tr.length;
                startGiven = true;
            } else if (k == "FILE" || k == "AUDIOFILE") {
                const Token name = expect(Kind::text, k + " needs a file name in quotes");
                std::int64_t offset = 0;
                if (peek().kind == Kind::hash) {
                    take();
                    offset = expect(Kind::number, "# needs a byte offset").value;
                }
                const Token from = take();
                if (from.kind != Kind::number && from.kind != Kind::msf)
                    fail(from, k + " needs the start within the file");
                // A missing length and a length of 0 both mean "to the end of the file", settled
                // below once the file's size is known.
                std::int64_t length = lengthFollows() ? samplePos(take()) : 0;
                OpenFile& f = file(name, tr.mode.audio);
                // Decoded sound has no sub-channel data between its frames, whatever the TRACK
                // line says.
                const std::int64_t frameBytes = f.sound ? audioSectorBytes : tr.frameBytes;
                const std::int64_t start = samplePos(from);
                // The pairs the file holds from the offset on.
                const std::int64_t bytes = std::max<std::int64_t>(f.bytes - offset, 0);
                // A last partial frame counts only as far as its audio goes: with frames of 2448
                // bytes, 5000 bytes hold 2 * 588 + 104 / 4 = 1202 pairs. The cap at 588 keeps
                // sub-channel bytes from being counted as sound.
                const std::int64_t held = !tr.mode.audio ? bytes / bytesPerPair
                                                         : bytes / frameBytes * pairsPerSector +
                                                               std::min(pairsPerSector, bytes % frameBytes / bytesPerPair);
                // In messages, times of the file as MM:SS:FF (a part of a frame counts whole).
                const auto timeOf = [](std::int64_t pairs) {
                    // Bounded before the cast, so that a huge number in the sheet still yields a
                    // printable time and not an overflowed one.
                    return msfText(static_cast<std::int32_t>(std::min<std::int64_t>((pairs + pairsPerSector - 1) / pairsPerSector, 1 << 30)));
                };
                // Comes before the length is looked at, so that held - start below cannot be
                // negative.
                if (offset > largestNumber || start > held)
                    fail(from, "the start " + timeOf(start) + " in " + quotedName(name.text) +
                                   " lies past the end of that file (" + timeOf(held) + " long)");
                if (length == 0)
                    length = held - start;
                else if (length > held - start)
                    fail(from, "the stretch of " + quotedName(name.text) + " from " + timeOf(start) + " for " +
                                   timeOf(length) + " runs past the end of that file (" + timeOf(held) + " long)");
                // The stretch was measured in pairs, but a data track counts in bytes.
                if (!tr.mode.audio)
                    length *= bytesPerPair;
                // A data track's piece gets source -1, so it takes up room without being played.
                // With offset 44, frames of 2352 bytes and a start of 600 pairs, the first byte is
                // 44 + 2352 + 12 * 4 = 2444.
                add(tr, w, {0, length, tr.mode.audio ? f.source : -1,
                            offset + start / pairsPerSector * frameBytes + start % pairsPerSector * bytesPerPair,
                            frameBytes});
            } else if (k == "DATAFILE") {
                const Token name = expect(Kind::text, "DATAFILE needs a file name in quotes");
                std::int64_t offset = 0;
                if (peek().kind == Kind::hash) {
                    take();
                    offset = expect(Kind::number, "# needs a byte offset").value;
                }
                std::optional<std::int64_t> length;
                if (lengthFollows())
                    length = dataLength(take(), tr);
                OpenFile& f = file(name, tr.mode.audio);
                const std::int64_t bytes = f.bytes - offset;
                if (offset > largestNumber || bytes < 0)
                    fail(name, "the offset in " + quotedName(name.text) + " lies past the end of that file");
                const std::int64_t frameBytes = f.sound ? audioSectorBytes : tr.frameBytes;
                // In the track's own units: pairs for audio, counted as for FILE, and bytes for
                // data.
                const std::int64_t held = tr.mode.audio ? bytes / frameBytes * pairsPerSector +
                                                              std::min(pairsPerSector, bytes % frameBytes / bytesPerPair)
                                                        : bytes;
                if (length && *length > held)
                    fail(name, "the stretch of " + quotedName(name.text) + " runs past the end of that file");
                // A length of 0 is "to the end", as a FILE's is.
                add(tr, w, {0, length && *length > 0 ? *length : held, tr.mode.audio ? f.source : -1, offset, frameBytes});
            } else if (k == "SILENCE") {
                const Token len = take();
                if (len.kind != Kind::number && len.kind != Kind::msf)
                    fail(len, "SILENCE needs a length");
                // A plain number counts samples even in a data track, where it is multiplied to
                // bytes. ZERO below takes bytes instead, so in an audio track SILENCE 588 and ZERO
                // 2352 are equally long.
                add(tr, w, {0, tr.mode.audio ? samplePos(len) : len.value * (len.kind == Kind::msf ? tr.unitsPerFrame() : bytesPerPair), -1, 0, tr.frameBytes});
            } else if (k == "ZERO") {
                // A mode and a sub-channel word may stand before the length; they are skipped, and
                // the track's own mode decides the units.
                while (peek().kind == Kind::word &&
                       (std::any_of(tocModes.begin(), tocModes.end(), [&](const TocMode& x) { return x.word == peek().text; }) ||
                        peek().text == "RW" || peek().text == "RW_RAW"))
                    take();
                const Token len = take();
                if (len.kind != Kind::number && len.kind != Kind::msf)
                    fail(len, "ZERO needs a length");
                add(tr, w, {0, dataLength(len, tr), -1, 0, tr.frameBytes});
            } else if (k == "FIFO") {
                fail(w, "FIFO: a disc image cannot be read from a FIFO");
            } else if (k == "START") {
                if (startGiven)
                    fail(w, "the track has a second START or PREGAP");
                startGiven = true;
                // A time counts from the track's beginning, and may come before the data it lies in
                // (START 00:02:00 before SILENCE 00:10:00): checked once the track is read.
                tr.start = peek().kind == Kind::msf ? take().value * tr.unitsPerFrame() : tr.length;
                // The check after the loop needs this line, when the START token is gone.
                startLine = w.line;
            } else if (k == "INDEX") {
                const Token at = expect(Kind::msf, "INDEX needs a time MM:SS:FF");
                // Times count from index 1, so 0 would name the start again. Whether an index lies
                // inside the track is left to disc(), when the track's full length is known.
                if (at.value == 0 || (!tr.indexes.empty() && at.value <= tr.indexes.back()))
                    fail(at, "the indexes of a track must go forwards from its start");
                tr.indexes.push_back(at.value);
            } else {
                fail(w, "unknown word " + quotedName(k));
            }
        }
        // Length and start can only be judged here, since later stretches may still lengthen the
        // track after its START.
        if (tr.length == 0)
            fail(head, "the track holds nothing");
        if (tr.start && *tr.start >= tr.length) {
            const std::int64_t unit = tr.unitsPerFrame();
            throw TocError(startLine, "START " + msfText(static_cast<std::int32_t>(*tr.start / unit)) +
                                          " lies at or past the end of its track (" +
                                          msfText(static_cast<std::int32_t>((tr.length + unit - 1) / unit)) + " long)");
        }
        tracks_.push_back(std::move(tr));
    }

    std::shared_ptr<const Media> disc()
    {
        DiscLayout layout;
        std::vector<Segment> segments;
        // Counts absolute disc frames and stands at the beginning of the track being placed.
        std::int32_t cursor = standardPregap;  // image sector 0
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            const TocTrack& tr = tracks_[i];
            const std::int64_t unit = tr.unitsPerFrame();
            // A track ends on a whole frame, padded with silence.
            const auto frames = static_cast<std::int32_t>((tr.length + unit - 1) / unit);
            // Rounded up like the length, so a START within a frame moves to the next whole one:
            // 700 pairs are (700 + 587) / 588 = 2 frames.
            const auto pregap = static_cast<std::int32_t>((tr.start.value_or(0) + unit - 1) / unit);
            DiscTrack t;
            t.number = static_cast<int>(i) + 1;
            // The first track's pre-gap reaches back to frame 0 and takes in the frames before the
            // image's first sector; a later one begins where the track before it ended.
            t.indexZero = i == 0 ? 0 : cursor;
            t.start = cursor + pregap;
            // One bit for each property: a data track that may be copied gets 0x4 | 0x2 = 0x6.
            t.control = static_cast<std::uint8_t>((tr.fourChannels ? 0x8 : 0) | (tr.mode.audio ? 0 : 0x4) |
                                                  (tr.copy ? 0x2 : 0) | (tr.preEmphasis ? 0x1 : 0));
            // Possible although track() compared the start with the length, because both are
            // rounded here: 1000 pairs with a start at 700 give 2 frames and a pre-gap of 2.
            if (pregap >= frames)
                throw MachineError(what() + " gives track " + std::to_string(t.number) + " nothing after its START");
            for (const std::int64_t at : tr.indexes) {
                if (at >= frames - pregap)
                    throw MachineError(what() + " puts an index of track " + std::to_string(t.number) +
                                       " past the track's end");
                t.indexes.push_back(t.start + static_cast<std::int32_t>(at));
            }
            // Tracks and pieces are taken in order and cursor moves on by whole frames, so the
            // segments come out ascending and without overlap, as the search in
            // SegmentMedia::readAudio needs. Silent pieces are left out, since a gap already plays
            // as silence.
            if (tr.mode.audio)
                for (const Piece& p : tr.pieces)
                    if (p.source >= 0)
                        segments.push_back({std::int64_t{cursor} * pairsPerSector + p.at, p.length, p.source, p.firstByte,
                                            p.frameBytes});
            layout.tracks.push_back(t);
            cursor += frames;
            if (cursor > lastAddress)
                throw MachineError(what() + " is longer than a disc can be (99:59:74)");
            // Tracks without names are left out, so an entry is matched to its track by its number
            // and not by its place in the list.
            if (!tr.names.title.empty() || !tr.names.performer.empty() || !tr.names.isrc.empty())
                names_.tracks.push_back(tr.names);
        }
        layout.leadOut = cursor;
        // Has to run before the layout is moved into the media below.
        checkLayout(layout, sheet_);
        // The sheet comes first, then each file once, in the order it was first named.
        std::vector<std::string> inputs{sheet_};
        inputs.insert(inputs.end(), order_.begin(), order_.end());
        auto media = std::make_shared<SegmentMedia>(std::move(layout), std::move(names_), std::move(sources_), std::move(segments));
        media->setInputFiles(std::move(inputs));
        return media;
    }

    Lexer lexer_;
    Token current_;
    // Must stay above dir_, which is initialised from it.
    std::string sheet_;
    std::string dir_;
    DiscNames names_;
    std::vector<TocTrack> tracks_;
    std::map<std::string, OpenFile> files_;
    std::vector<std::string> order_;  // the files as the sheet names them first
    std::vector<std::unique_ptr<AudioSource>> sources_;
};

}  // namespace

// Anything wrong with the sheet's wording leaves here as a MachineError with file and line; a
// MachineError from a file or the layout passes through as it is.
std::shared_ptr<const Media> openTocSheet(const std::string& path)
{
    const std::string text = readSmallFile(path, "the TOC sheet", largestSheet);
    // A NUL byte means a binary file was passed by mistake; saying so is clearer than an error
    // about some unexpected character.
    if (text.find('\0') != std::string::npos)
        throw MachineError("the TOC sheet " + quotedName(path) + " is not text");
    try {
        return TocReader(text, path).read();
    } catch (const TocError& e) {
        throw MachineError("the TOC sheet " + quotedName(path) + " line " + std::to_string(e.line) + ": " + e.what);
    }
}

}  // namespace zemo
