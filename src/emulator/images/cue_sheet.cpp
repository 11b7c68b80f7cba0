// Cue sheets: FILE lines naming the files of the disc, TRACK lines with
// their INDEX marks, PREGAP and POSTGAP silences, FLAGS, and the names
// (TITLE, PERFORMER, ISRC, CATALOG).
//
// The files lie end to end on the disc in the order the sheet names them,
// and each INDEX counts its time in the FILE line above it, whichever
// TRACK it belongs to: so a track may begin in one file and go on in the
// next ("gaps appended": its index 0 at the end of the file before, its
// index 1 at 00:00:00 of its own), and a file before the first INDEX (a
// hidden first track) is track 1's pre-gap. The stretch of a file from one
// mark to the next belongs to the track of the first; before any mark, to
// the first track. A FILE named after the last INDEX holds nothing of the
// disc and is not opened. Keywords are read in any letter case.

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
// Minutes a time inside a file may have: far past a disc, short of any overflow.
constexpr std::int64_t mostMinutes = 99999;

enum class FileKind : std::uint8_t {
    binary,    // raw sectors, little-endian samples
    motorola,  // raw sectors, big-endian samples
    sound,     // decoded
};

// FILE types a sheet may name.
struct FileType {
    std::string_view word;
    FileKind kind;
};
// The words are in capitals because scanSheet puts the sheet's word in capitals before it
// compares; an entry in small letters would never match.
static constexpr std::array<FileType, 6> fileTypes{{
    {"BINARY", FileKind::binary},
    {"MOTOROLA", FileKind::motorola},
    {"WAVE", FileKind::sound},
    {"FLAC", FileKind::sound},
    {"AIFF", FileKind::sound},
    {"MP3", FileKind::sound},
}};
static_assert(fileTypes.size() == 6);

// TRACK modes and the size of their sectors in a raw file.
struct TrackMode {
    std::string_view word;
    int sectorBytes;
    bool audio;
};
static constexpr std::array<TrackMode, 8> trackModes{{
    {"AUDIO", 2352, true},
    {"MODE1/2048", 2048, false},
    {"MODE1/2352", 2352, false},
    {"MODE2/2048", 2048, false},
    {"MODE2/2324", 2324, false},
    {"MODE2/2336", 2336, false},
    {"MODE2/2352", 2352, false},
    {"CDI/2352", 2352, false},
}};
static_assert(trackModes.size() == 8);

// Lines of CD-TEXT and of other programs that say nothing of the layout.
static constexpr std::array<std::string_view, 12> passedOver{
    "REM",     "CDTEXTFILE", "SONGWRITER", "COMPOSER",  "ARRANGER", "MESSAGE",
    "DISC_ID", "GENRE",      "TOC_INFO1",  "TOC_INFO2", "UPC_EAN",  "SIZE_INFO"};
static_assert(passedOver.size() == 12);

struct SheetFile {
    std::string name;
    FileKind kind = FileKind::binary;
    int line = 0;
};
// An INDEX line: index `number` lies `at` frames into file `file`.
struct Mark {
    int number = 0;
    int file = 0;
    std::int64_t at = 0;
    int line = 0;
};
struct SheetTrack {
    int number = 0;
    bool audio = true;
    int sectorBytes = 2352;  // in a raw file
    int line = 0;
    std::uint8_t flags = 0;  // the Q control bits the FLAGS line gives
    std::int64_t pregap = 0;
    std::int64_t postgap = 0;
    int pregapLine = 0;
    int postgapLine = 0;
    std::vector<Mark> marks;
    TrackNames names;
};
struct Sheet {
    std::vector<SheetFile> files;
    std::vector<SheetTrack> tracks;
    std::string title;
    std::string performer;
    std::string catalogue;
};

std::string upper(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is needed because toupper is undefined for the negative values a
    // plain char can hold.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The words of a sheet line; a quoted word keeps its blanks.
std::vector<std::string> words(const std::string& line)
{
    // A quote counts only at the start of a word, and there is no escape for one inside it. An
    // empty pair of quotes still gives an empty word, which adds to the count the callers check.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            // In FILE "a b.wav" WAVE the quotes are at 5 and 13, so 7 characters are taken from 6
            // and reading goes on at 14. Without a closing quote the rest of the line is the word.
            w = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

// A sheet written in UTF-16 (with its byte-order mark) as UTF-8; a UTF-8
// byte-order mark dropped.
std::string asUtf8(const std::string& text)
{
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return text.substr(3);
    const bool little = text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE';
    const bool big = text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF';
    if (!little && !big)
        return text;
    std::string out;
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
        return static_cast<char32_t>(little ? a | b << 8 : a << 8 | b);
    };
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < text.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == 0)
            return std::string(1, '\0');  // not text
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool allDigits(const std::string& s, std::size_t most)
{
    return !s.empty() && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// MM:SS:FF in frames (minutes past 99 too: a time inside a long file), or
// what is wrong with it.
struct Time {
    std::int64_t frames = 0;
    std::string wrong;
};
Time timeOf(const std::string& text)
{
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    const std::string form = "the time " + quotedName(text) + " is not of the form MM:SS:FF";
    if (b == std::string::npos)
        return {0, form};
    const std::string m = text.substr(0, a), s = text.substr(a + 1, b - a - 1), f = text.substr(b + 1);
    if (!allDigits(m, 6) || !allDigits(s, 3) || !allDigits(f, 3))
        return {0, form};
    const std::int64_t minutes = std::stoll(m), seconds = std::stoll(s), frames = std::stoll(f);
    if (seconds > 59)
        return {0, "second " + std::to_string(seconds) + " in " + quotedName(text) + " is past 59"};
    if (frames > 74)
        return {0, "frame " + std::to_string(frames) + " in " + quotedName(text) + " is past 74"};
    if (minutes > mostMinutes)
        return {0, "minute " + std::to_string(minutes) + " in " + quotedName(text) + " is past any file of a disc"};
    return {minutes * framesPerMinute + seconds * framesPerSecond + frames, ""};
}

// "line N: " before what is wrong.
class SheetError {
public:
    SheetError(int line, std::string what) : line(line), what(std::move(what)) {}
    int line;
    std::string what;
};

Sheet scanSheet(const std::string& text)
{
    Sheet sheet;
    int lineNumber = 0;
    auto refuse = [&](const std::string& what) { throw SheetError(lineNumber, what); };
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto w = words(line);
        if (w.empty())
            continue;
        const std::string command = upper(w[0]);
        SheetTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
        const auto needTrack = [&] {
            if (!track)
                refuse(command + " comes before any TRACK");
            return track;
        };
        if (std::find(passedOver.begin(), passedOver.end(), command) != passedOver.end()) {
            continue;
        } else if (command == "CATALOG") {
            if (w.size() != 2)
                refuse("CATALOG needs its number");
            if (!track)
                sheet.catalogue = w[1];
        } else if (command == "TITLE" || command == "PERFORMER") {
            if (w.size() < 2)
                refuse(command + " needs its text");
            std::string& name = track ? (command == "TITLE" ? track->names.title : track->names.performer)
                                      : (command == "TITLE" ? sheet.title : sheet.performer);
            // Unquoted text with blanks in it: all of the line after the word.
            std::string value = w[1];
            for (std::size_t k = 2; k < w.size(); ++k)
                value += " " + w[k];
            name = nameText(value);
        } else if (command == "FILE") {
            if (w.size() < 3)
                refuse("FILE needs a file name and a type");
            // An unquoted name with blanks in it: all between FILE and the type.
            std::string name = w[1];
            for (std::size_t k = 2; k + 1 < w.size(); ++k)
                name += " " + w[k];
            const std::string type = upper(w.back());
            auto it = std::find_if(fileTypes.begin(), fileTypes.end(), [&](const FileType& t) { return t.word == type; });
            if (it == fileTypes.end())
                refuse("unknown file type " + quotedName(w.back()));
            sheet.files.push_back({name, it->kind, lineNumber});
        } else if (command == "TRACK") {
            if (w.size() != 3)
                refuse("TRACK needs a number and a mode");
            if (!allDigits(w[1], 3) || std::stoi(w[1]) < 1 || std::stoi(w[1]) > 99)
                refuse("track number " + quotedName(w[1]) + " is not 1 to 99");
            const int number = std::stoi(w[1]);
            if (track && number != track->number + 1)
                refuse("track " + std::to_string(number) + " follows track " + std::to_string(track->number) +
                       ", where track " + std::to_string(track->number + 1) + " should follow");
            const std::string mode = upper(w[2]);
            auto it = std::find_if(trackModes.begin(), trackModes.end(), [&](const TrackMode& m) { return m.word == mode; });
            if (it == trackModes.end())
                refuse("unknown track mode " + quotedName(w[2]));
            SheetTrack t;
            t.number = number;
            t.audio = it->audio;
            t.sectorBytes = it->sectorBytes;
            t.line = lineNumber;
            t.names.number = number;
            sheet.tracks.push_back(std::move(t));
        } else if (command == "FLAGS") {
            SheetTrack& t = *needTrack();
            for (std::size_t k = 1; k < w.size(); ++k) {
                const std::string flag = upper(w[k]);
                t.flags |= flag == "PRE" ? 0x1 : flag == "DCP" ? 0x2 : flag == "4CH" ? 0x8 : 0;
            }
        } else if (command == "ISRC") {
            SheetTrack& t = *needTrack();
            if (w.size() != 2)
                refuse("ISRC needs its code");
            t.names.isrc = nameText(w[1]);
        } else if (command == "INDEX") {
            SheetTrack& t = *needTrack();
            if (sheet.files.empty())
                refuse("INDEX comes before any FILE");
            if (w.size() != 3)
                refuse("INDEX needs a number and a time");
            if (!allDigits(w[1], 2)) {
                const bool large = allDigits(w[1], 64);
                refuse("index number " + quotedName(w[1]) + (large ? " is past 99" : " is not 0 to 99"));
            }
            const int number = std::stoi(w[1]);
            const Time at = timeOf(w[2]);
            if (!at.wrong.empty())
                refuse(at.wrong);
            const std::string name = "track " + std::to_string(t.number);
            if (t.marks.empty() && number > 1)
                refuse("gives " + name + " index " + std::to_string(number) + " before its index 1");
            if (!t.marks.empty() && number != t.marks.back().number + 1)
                refuse("gives " + name + " index " + std::to_string(number) + " after its index " +
                       std::to_string(t.marks.back().number) + "; the indexes of a track are numbered one after another");
            t.marks.push_back({number, static_cast<int>(sheet.files.size()) - 1, at.frames, lineNumber});
        } else if (command == "PREGAP" || command == "POSTGAP") {
            SheetTrack& t = *needTrack();
            if (w.size() != 2)
                refuse(command + " needs a time");
            const Time length = timeOf(w[1]);
            if (!length.wrong.empty())
                refuse(length.wrong);
            const bool pre = command == "PREGAP";
            if ((pre ? t.pregapLine : t.postgapLine) != 0)
                refuse("gives track " + std::to_string(t.number) + " a second " + command);
            (pre ? t.pregap : t.postgap) = length.frames;
            (pre ? t.pregapLine : t.postgapLine) = lineNumber;
        } else {
            refuse("unknown word " + quotedName(w[0]));
        }
    }
    return sheet;
}

std::string timeText(std::int64_t frames) { return msfText(static_cast<std::int32_t>(std::min<std::int64_t>(frames, 1 << 30))); }

// The disc a sheet's text describes. Its FILEs are found beside the sheet, or
// are all the one sound file `embeddedIn` that holds the sheet.
std::shared_ptr<const Media> readCue(const std::string& raw, const std::string& sheetWhat, const std::string& sheetDir,
                                     const std::string& sheetPath, const std::string* embeddedIn, DiscNames names)
{
    const std::string text = asUtf8(raw);
    if (text.find('\0') != std::string::npos)
        throw MachineError(sheetWhat + " is not text");
    const auto refuseAt = [&](int line, const std::string& what) {
        throw MachineError(sheetWhat + " line " + std::to_string(line) + ": " + what);
    };
    Sheet sheet;
    try {
        sheet = scanSheet(text);
    } catch (const SheetError& e) {
        refuseAt(e.line, e.what);
    }
    if (sheet.tracks.empty())
        throw MachineError(sheetWhat + " names no tracks");
    for (const SheetTrack& t : sheet.tracks)
        if (std::none_of(t.marks.begin(), t.marks.end(), [](const Mark& m) { return m.number == 1; }))
            refuseAt(t.line, "gives track " + std::to_string(t.number) + " no INDEX 01 (where it starts)");

    // The files of the disc: every FILE up to the last one an INDEX counts in,
    // each opened once however often it is named.
    std::size_t used = 0;
    for (const SheetTrack& t : sheet.tracks)
        for (const Mark& m : t.marks)
            used = std::max(used, static_cast<std::size_t>(m.file) + 1);
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<std::string> inputs;
    if (!sheetPath.empty())
        inputs.push_back(sheetPath);
    std::vector<int> sourceOf(used, -1);
    for (std::size_t f = 0; f < used; ++f) {
        const SheetFile& file = sheet.files[f];
        const std::string found =
            embeddedIn ? *embeddedIn : findNamedFile(sheetDir, file.name, sheetWhat + " line " + std::to_string(file.line));
        const std::string key = fs::path(found).lexically_normal().string();
        const auto same = std::find(inputs.begin() + (sheetPath.empty() ? 0 : 1), inputs.end(), key);
        if (same != inputs.end()) {
            sourceOf[f] = static_cast<int>(same - inputs.begin()) - (sheetPath.empty() ? 0 : 1);
            continue;
        }
        try {
            sources.push_back(embeddedIn || file.kind == FileKind::sound ? openSoundFile(found)
                                                                         : openRawSource(found, file.kind == FileKind::motorola));
        } catch (const MachineError& e) {
            throw MachineError(sheetWhat + " line " + std::to_string(file.line) + ": " + e.what());
        }
        sourceOf[f] = static_cast<int>(sources.size()) - 1;
        inputs.push_back(key);
    }

    // Each file's stretches: from a mark (or its start) to the next mark (or
    // its end), at the sector size of the track they belong to (a sound file
    // holds audio alone, at 2352 bytes a sector whatever the mode says).
    struct Stretch {
        std::int64_t from = 0;  // frames into the file
        std::int64_t frames = 0;
        std::int64_t firstByte = 0;
        std::size_t track = 0;
    };
    std::vector<std::vector<Stretch>> stretches(used);
    std::vector<std::int64_t> base(used + 1, 0);  // where each file starts among all files' frames
    {
        std::vector<std::vector<std::pair<const Mark*, std::size_t>>> marksIn(used);
        for (std::size_t i = 0; i < sheet.tracks.size(); ++i)
            for (const Mark& m : sheet.tracks[i].marks)
                marksIn[static_cast<std::size_t>(m.file)].emplace_back(&m, i);
        std::size_t owner = 0;
        for (std::size_t f = 0; f < used; ++f) {
            const SheetFile& file = sheet.files[f];
            const bool sound = embeddedIn || file.kind == FileKind::sound;
            const std::int64_t size = sources[static_cast<std::size_t>(sourceOf[f])]->bytes();
            const auto sectorOf = [&](std::size_t track) {
                return sound ? std::int64_t{audioSectorBytes} : std::int64_t{sheet.tracks[track].sectorBytes};
            };
            std::int64_t at = 0, byte = 0;
            for (const auto& [mark, track] : marksIn[f]) {
                if (mark->at < at)
                    refuseAt(mark->line, "puts index " + std::to_string(mark->number) + " of track " +
                                             std::to_string(sheet.tracks[track].number) + " at " + timeText(mark->at) +
                                             " in " + quotedName(file.name) + ", before the index above it (" +
                                             timeText(at) + "): the indexes go backwards");
                const std::int64_t endByte = byte + (mark->at - at) * sectorOf(owner);
                if (endByte >= size) {
                    const std::int64_t length = at + (std::max<std::int64_t>(size - byte, 0) + sectorOf(owner) - 1) / sectorOf(owner);
                    refuseAt(mark->line, "puts index " + std::to_string(mark->number) + " of track " +
                                             std::to_string(sheet.tracks[track].number) + " at " + timeText(mark->at) +
                                             " in " + quotedName(file.name) + ", past the end of that file (" +
                                             timeText(length) + " long)");
                }
                if (mark->at > at)
                    stretches[f].push_back({at, mark->at - at, byte, owner});
                byte = endByte;
                at = mark->at;
                owner = track;
            }
            const std::int64_t sector = sectorOf(owner);
            const std::int64_t rest = (std::max<std::int64_t>(size - byte, 0) + sector - 1) / sector;
            if (rest > 0)
                stretches[f].push_back({at, rest, byte, owner});
            base[f + 1] = base[f] + at + rest;
            if (base[f + 1] > std::int64_t{lastAddress})
                refuseAt(file.line, "makes the disc longer than a disc can be (99:59:74): " + quotedName(file.name) +
                                        " ends at " + timeText(standardPregap + base[f + 1]));
        }
    }

    // The disc: the files' frames from 00:02:00 on, each PREGAP's silence
    // before its track's first index and each POSTGAP's after its track.
    DiscLayout layout;
    std::vector<std::int64_t> offsetAfter;  // silence inserted before each track's first mark
    std::int64_t inserted = 0;
    std::int64_t previous = -1;  // the last mark's place among the files' frames
    const Mark* previousMark = nullptr;
    const SheetTrack* previousTrack = nullptr;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const SheetTrack& st = sheet.tracks[i];
        if (i > 0)
            inserted += sheet.tracks[i - 1].postgap;
        inserted += st.pregap;
        offsetAfter.push_back(inserted);
        DiscTrack track;
        track.number = st.number;
        track.control = static_cast<std::uint8_t>((st.audio ? 0 : 0x4) | st.flags);
        for (const Mark& m : st.marks) {
            const std::int64_t place = base[static_cast<std::size_t>(m.file)] + m.at;
            if (place <= previous)
                refuseAt(m.line, "puts index " + std::to_string(m.number) + " of track " + std::to_string(st.number) +
                                     " at " + timeText(m.at) + " in " + quotedName(sheet.files[static_cast<std::size_t>(m.file)].name) +
                                     ", not after index " + std::to_string(previousMark->number) + " of track " +
                                     std::to_string(previousTrack->number) + " (" + timeText(previousMark->at) + " in " +
                                     quotedName(sheet.files[static_cast<std::size_t>(previousMark->file)].name) + ")");
            previous = place;
            previousMark = &m;
            previousTrack = &st;
            const std::int64_t disc = standardPregap + place + inserted;
            if (disc > lastAddress)
                refuseAt(m.line, "puts index " + std::to_string(m.number) + " of track " + std::to_string(st.number) +
                                     " at " + timeText(disc) + " on the disc, past the most a disc holds (99:59:74)");
            const auto at = static_cast<std::int32_t>(disc);
            if (m.number == 0)
                track.indexZero = at - static_cast<std::int32_t>(st.pregap);
            else if (m.number == 1)
                track.start = at;
            else
                track.indexes.push_back(at);
            if (m.number == 1 && st.marks.front().number == 1)
                track.indexZero = at - static_cast<std::int32_t>(st.pregap);
        }
        if (layout.tracks.empty())
            track.indexZero = 0;  // track 1's pre-gap begins the disc
        layout.tracks.push_back(track);

        TrackNames tn = st.names;
        if (!tn.title.empty() || !tn.performer.empty() || !tn.isrc.empty()) {
            std::erase_if(names.tracks, [&](const TrackNames& n) { return n.number == tn.number; });
            names.tracks.push_back(tn);
        }
    }
    const std::int64_t leadOut = standardPregap + base[used] + inserted + sheet.tracks.back().postgap;
    if (leadOut > lastAddress) {
        const SheetTrack& last = sheet.tracks.back();
        refuseAt(last.postgapLine ? last.postgapLine : sheet.files[used - 1].line,
                 "makes the disc end at " + timeText(leadOut) + ", past the most a disc holds (99:59:74)");
    }
    layout.leadOut = static_cast<std::int32_t>(leadOut);

    // The sound: each audio track's stretches of its files, moved on by the
    // silence inserted before them.
    std::vector<Segment> segments;
    for (std::size_t f = 0; f < used; ++f) {
        for (const Stretch& s : stretches[f]) {
            if (!sheet.tracks[s.track].audio)
                continue;
            // A stretch lies within the track it belongs to, after that track's
            // PREGAP: one shift for all of it. Before the first mark, none.
            const std::int64_t place = base[f] + s.from;
            const Mark& first = sheet.tracks[0].marks.front();
            const std::int64_t shift =
                place < base[static_cast<std::size_t>(first.file)] + first.at ? 0 : offsetAfter[s.track];
            segments.push_back({(standardPregap + place + shift) * pairsPerSector, s.frames * pairsPerSector,
                                sourceOf[f], s.firstByte, audioSectorBytes});
        }
    }

    if (!sheet.title.empty())
        names.title = sheet.title;
    if (!sheet.performer.empty())
        names.performer = sheet.performer;
    if (!sheet.catalogue.empty())
        names.catalogue = sheet.catalogue;
    checkLayout(layout, sheetPath.empty() && embeddedIn ? *embeddedIn : sheetPath);
    auto media = std::make_shared<SegmentMedia>(std::move(layout), std::move(names), std::move(sources), std::move(segments));
    media->setInputFiles(std::move(inputs));
    return media;
}

}  // namespace

std::shared_ptr<const Media> openCueSheet(const std::string& path)
{
    const std::string what = "the cue sheet " + quotedName(path);
    const std::string text = readSmallFile(path, "the cue sheet", largestSheet);
    return readCue(text, what, fs::path(path).parent_path().string(), path, nullptr, {});
}

std::shared_ptr<const Media> openEmbeddedCueSheet(const std::string& text, const std::string& audioFile, DiscNames names)
{
    // This text did not come through readSmallFile, so the size limit is applied here.
    if (text.size() > largestSheet)
        throw MachineError("the cue sheet in " + quotedName(audioFile) + " is too large to be one");
    // The folder and sheet path stay empty: FILE names are not looked up, and the sound file
    // itself is listed as the input.
    return readCue(text, "the cue sheet in " + quotedName(audioFile), {}, {}, &audioFile, std::move(names));
}

}  // namespace zemo
