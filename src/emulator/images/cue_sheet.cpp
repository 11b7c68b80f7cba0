#include <fcntl.h>
#include <libcue.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t largestSheet = 1 << 20;  // a real sheet is a few kilobytes

enum class FileKind : std::uint8_t {
    binary,    // raw sectors, little-endian samples
    motorola,  // raw sectors, big-endian samples
    sound,     // decoded by libsndfile
};

// FILE types a sheet may name.
struct FileType {
    std::string_view word;
    FileKind kind;
};
static constexpr std::array<FileType, 6> fileTypes{{
    {"BINARY", FileKind::binary},
    {"MOTOROLA", FileKind::motorola},
    {"WAVE", FileKind::sound},
    {"FLAC", FileKind::sound},
    {"AIFF", FileKind::sound},
    {"MP3", FileKind::sound},
}};
static_assert(fileTypes.size() == 6);

// TRACK modes, the size of their sectors in a raw file, and the mode libcue
// is given in its place (it loses the times of a track in a mode it does not
// know; only the times and flags are taken from it).
struct TrackMode {
    std::string_view word;
    int sectorBytes;
    bool audio;
    std::string_view forLibcue;
};
static constexpr std::array<TrackMode, 8> trackModes{{
    {"AUDIO", 2352, true, "AUDIO"},
    {"MODE1/2048", 2048, false, "MODE1/2048"},
    {"MODE1/2352", 2352, false, "MODE1/2352"},
    {"MODE2/2048", 2048, false, "MODE2/2048"},
    {"MODE2/2324", 2324, false, "MODE2/2352"},
    {"MODE2/2336", 2336, false, "MODE2/2336"},
    {"MODE2/2352", 2352, false, "MODE2/2352"},
    {"CDI/2352", 2352, false, "MODE2/2352"},
}};
static_assert(trackModes.size() == 8);

struct SheetFile {
    std::string name;
    FileKind kind = FileKind::binary;
};
struct SheetTrack {
    int number = 0;
    int file = 0;
    bool audio = true;
    int sectorBytes = 2352;  // in a raw file
};
struct Sheet {
    std::vector<SheetFile> files;
    std::vector<SheetTrack> tracks;
    std::string forLibcue;  // the text, each TRACK line in a mode libcue reads
    std::string catalogue;
};

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The words of a sheet line; a quoted word keeps its blanks.
std::vector<std::string> words(const std::string& line)
{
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

// Checks an MM:SS:FF time; returns what is wrong, or "".
std::string badTime(const std::string& text)
{
    int m = 0, s = 0, f = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d%c", &m, &s, &f, &tail) != 3 || m < 0 || s < 0 || f < 0)
        return "the time " + quotedName(text) + " is not of the form MM:SS:FF";
    if (s > 59)
        return "second " + std::to_string(s) + " in " + quotedName(text) + " is past 59";
    if (f > 74)
        return "frame " + std::to_string(f) + " in " + quotedName(text) + " is past 74";
    if (m > 99)
        return "minute " + std::to_string(m) + " in " + quotedName(text) + " is past 99";
    return "";
}

// Reads the FILE and TRACK lines libcue does not give back (track numbers,
// file types) and refuses what libcue would let through or garble.
Sheet scanSheet(const std::string& text, const std::string& sheetName)
{
    Sheet sheet;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    auto refuse = [&](const std::string& what) {
        throw MachineError(sheetName + " line " + std::to_string(lineNumber) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto w = words(line);
        const std::string command = w.empty() ? std::string() : upper(w[0]);
        if (command == "CATALOG" && w.size() == 2 && sheet.tracks.empty()) {
            sheet.catalogue = w[1];
        } else if (command == "FILE") {
            if (w.size() != 3)
                refuse("FILE needs a file name and a type");
            const std::string type = upper(w[2]);
            auto it = std::find_if(fileTypes.begin(), fileTypes.end(), [&](const FileType& t) { return t.word == type; });
            if (it == fileTypes.end())
                refuse("unknown file type " + quotedName(w[2]));
            sheet.files.push_back({w[1], it->kind});
        } else if (command == "TRACK") {
            if (w.size() != 3)
                refuse("TRACK needs a number and a mode");
            if (sheet.files.empty())
                refuse("TRACK comes before any FILE");
            char* end = nullptr;
            const long number = std::strtol(w[1].c_str(), &end, 10);
            if (w[1].empty() || *end != '\0' || number < 1 || number > 99)
                refuse("track number " + quotedName(w[1]) + " is not 1 to 99");
            const std::string mode = upper(w[2]);
            auto it = std::find_if(trackModes.begin(), trackModes.end(), [&](const TrackMode& m) { return m.word == mode; });
            if (it == trackModes.end())
                refuse("unknown track mode " + quotedName(w[2]));
            sheet.tracks.push_back(
                {static_cast<int>(number), static_cast<int>(sheet.files.size()) - 1, it->audio, it->sectorBytes});
            if (it->forLibcue != it->word)
                line = "TRACK " + w[1] + " " + std::string(it->forLibcue);
        } else if (command == "INDEX" || command == "PREGAP" || command == "POSTGAP") {
            if (sheet.tracks.empty())
                refuse(command + " comes before any TRACK");
            const std::string& time = w.back();
            if (w.size() != (command == "INDEX" ? 3u : 2u))
                refuse(command + " needs " + (command == "INDEX" ? "a number and a time" : "a time"));
            if (const std::string bad = badTime(time); !bad.empty())
                refuse(bad);
        }
        (sheet.forLibcue += line) += '\n';
    }
    if (sheet.tracks.empty())
        throw MachineError(sheetName + " names no tracks");
    return sheet;
}

// libcue reports syntax errors on stderr; the machine gives its own message.
Cd* parseQuietly(const std::string& text)
{
    const QuietStandardError quiet;
    return cue_parse_string(text.c_str());
}

struct CdDeleter {
    void operator()(Cd* cd) const { cd_delete(cd); }
};

}  // namespace


namespace {

std::string cdText(enum Pti pti, const Cdtext* text)
{
    const char* value = text ? cdtext_get(pti, text) : nullptr;
    return value ? nameText(value) : std::string();
}

// The disc a sheet's text describes. Its FILEs are found beside the sheet, or
// are all the one sound file `embeddedIn` that holds the sheet.
std::shared_ptr<const Media> readCue(const std::string& text, const std::string& sheetWhat, const std::string& sheetDir,
                                     const std::string& sheetPath, const std::string* embeddedIn, DiscNames names)
{
    if (text.find('\0') != std::string::npos)
        throw MachineError(sheetWhat + " is not text");
    const Sheet sheet = scanSheet(text, sheetWhat);
    std::unique_ptr<Cd, CdDeleter> cd(parseQuietly(sheet.forLibcue));
    if (!cd || cd_get_ntrack(cd.get()) != static_cast<int>(sheet.tracks.size()))
        throw MachineError(sheetWhat + " is malformed (libcue cannot read it)");

    // The files the tracks use, each opened once however often it is named.
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<std::string> inputs;
    if (!sheetPath.empty())
        inputs.push_back(sheetPath);
    std::vector<std::string> opened;  // the path of each source
    std::vector<int> sourceOf(sheet.files.size(), -1);
    for (const SheetTrack& st : sheet.tracks) {
        const auto f = static_cast<std::size_t>(st.file);
        if (sourceOf[f] >= 0)
            continue;
        const SheetFile& file = sheet.files[f];
        const std::string found = embeddedIn ? *embeddedIn : findNamedFile(sheetDir, file.name, sheetWhat);
        const std::string key = std::filesystem::path(found).lexically_normal().string();
        const auto same = std::find(opened.begin(), opened.end(), key);
        if (same != opened.end()) {
            sourceOf[f] = static_cast<int>(same - opened.begin());
            continue;
        }
        try {
            sources.push_back(embeddedIn || file.kind == FileKind::sound ? openSoundFile(found)
                                                                         : openRawSource(found, file.kind == FileKind::motorola));
        } catch (const MachineError& e) {
            throw MachineError(sheetWhat + ": " + e.what());
        }
        sourceOf[f] = static_cast<int>(sources.size()) - 1;
        opened.push_back(key);
        inputs.push_back(key);
    }

    if (names.title.empty())
        names.title = cdText(PTI_TITLE, cd_get_cdtext(cd.get()));
    if (names.performer.empty())
        names.performer = cdText(PTI_PERFORMER, cd_get_cdtext(cd.get()));
    if (names.catalogue.empty())
        names.catalogue = sheet.catalogue;

    DiscLayout layout;
    std::vector<Segment> segments;
    std::int32_t cursor = standardPregap;  // image sector 0
    // Where the region of the track before starts in its file, in bytes, and its sectors' size:
    // the sheet's times count each track's sectors at the size of its mode.
    std::int64_t previousOrigin = 0;
    long previousRegionStart = 0;
    int previousSectorBytes = audioSectorBytes;
    const auto count = static_cast<int>(sheet.tracks.size());
    for (int i = 0; i < count; ++i) {
        const SheetTrack& st = sheet.tracks[static_cast<std::size_t>(i)];
        const Track* t = cd_get_track(cd.get(), i + 1);
        const std::string name = "track " + std::to_string(st.number);
        auto refuse = [&](const std::string& what) { throw MachineError(sheetWhat + " " + what); };
        const long start = track_get_start(t);
        const long index0 = track_get_index(t, 0);
        const bool firstInFile = i == 0 || sheet.tracks[static_cast<std::size_t>(i - 1)].file != st.file;
        const bool lastInFile = i + 1 == count || sheet.tracks[static_cast<std::size_t>(i + 1)].file != st.file;
        const int sourceIndex = sourceOf[static_cast<std::size_t>(st.file)];
        const AudioSource& source = *sources[static_cast<std::size_t>(sourceIndex)];
        const SheetFile& file = sheet.files[static_cast<std::size_t>(st.file)];
        // A sound file holds audio alone, at 2352 bytes a sector whatever the mode says.
        const bool sound = embeddedIn || file.kind == FileKind::sound;
        const int size = sound ? int{audioSectorBytes} : st.sectorBytes;
        const long regionStart = firstInFile ? 0 : (index0 >= 0 ? index0 : start);
        if (start < 0 || (index0 >= 0 && index0 > start))
            refuse("puts index 0 of " + name + " after its index 1");
        // The track before ends where this region starts, after its own start: the regions go forwards.
        const std::int64_t origin =
            firstInFile ? 0 : previousOrigin + (regionStart - previousRegionStart) * std::int64_t{previousSectorBytes};
        // The end of the file, counted in this track's sectors from its region.
        const std::int64_t left = std::max<std::int64_t>(source.bytes() - origin, 0);
        const long fileEnd = regionStart + static_cast<long>((left + size - 1) / size);
        long regionEnd = fileEnd;
        if (!lastInFile) {
            const Track* next = cd_get_track(cd.get(), i + 2);
            regionEnd = track_get_index(next, 0) >= 0 ? track_get_index(next, 0) : track_get_start(next);
        }
        if (lastInFile && start >= fileEnd)
            refuse("starts " + name + " at " + msfText(static_cast<std::int32_t>(start)) + " in " +
                   quotedName(file.name) + ", past the end of that file (" +
                   msfText(static_cast<std::int32_t>(fileEnd)) + " long)");
        if (regionEnd <= start)
            refuse("starts " + name + " at or after the start of the track after it: the starts go backwards");

        DiscTrack track;
        track.number = st.number;
        track.control = static_cast<std::uint8_t>(
            (st.audio ? 0 : 0x4) | (track_is_set_flag(t, FLAG_PRE_EMPHASIS) ? 0x1 : 0) |
            (track_is_set_flag(t, FLAG_COPY_PERMITTED) ? 0x2 : 0) | (track_is_set_flag(t, FLAG_FOUR_CHANNEL) ? 0x8 : 0));
        const long pregap = track_get_zero_pre(t);
        if (index0 < 0 && pregap > 0 && pregap <= 99 * framesPerMinute) {
            // PREGAP: silence the files do not hold.
            track.indexZero = cursor;
            cursor += static_cast<std::int32_t>(pregap);
        } else {
            track.indexZero = cursor + static_cast<std::int32_t>((index0 >= 0 ? index0 : firstInFile ? 0 : start) -
                                                                 regionStart);
        }
        track.start = cursor + static_cast<std::int32_t>(start - regionStart);
        for (int k = 2; k < 100; ++k) {
            const long at = track_get_index(t, k);
            if (at < 0)
                break;
            if (at <= start || at >= regionEnd)
                refuse("puts index " + std::to_string(k) + " of " + name + " outside the track");
            track.indexes.push_back(cursor + static_cast<std::int32_t>(at - regionStart));
        }
        if (layout.tracks.empty())
            track.indexZero = 0;  // track 1's pre-gap begins the disc
        const long length = regionEnd - regionStart;
        if (length > 100 * framesPerMinute)
            refuse("makes " + name + " longer than a disc");
        if (st.audio)
            segments.push_back({std::int64_t{cursor} * pairsPerSector, std::int64_t{length} * pairsPerSector, sourceIndex,
                                origin, audioSectorBytes});
        previousOrigin = origin;
        previousRegionStart = regionStart;
        previousSectorBytes = size;
        cursor += static_cast<std::int32_t>(length);
        const long postgap = track_get_zero_post(t);
        if (postgap > 0 && postgap <= 99 * framesPerMinute)
            cursor += static_cast<std::int32_t>(postgap);
        layout.tracks.push_back(track);
        if (cursor > 100 * framesPerMinute)
            refuse("is longer than a disc can be (99:59:74)");

        TrackNames tn;
        tn.number = st.number;
        tn.title = cdText(PTI_TITLE, track_get_cdtext(t));
        tn.performer = cdText(PTI_PERFORMER, track_get_cdtext(t));
        if (const char* isrc = track_get_isrc(t))
            tn.isrc = nameText(isrc);
        if (!tn.title.empty() || !tn.performer.empty() || !tn.isrc.empty()) {
            std::erase_if(names.tracks, [&](const TrackNames& n) { return n.number == tn.number; });
            names.tracks.push_back(tn);
        }
    }
    layout.leadOut = cursor;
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
    return readCue(text, what, std::filesystem::path(path).parent_path().string(), path, nullptr, {});
}

std::shared_ptr<const Media> openEmbeddedCueSheet(const std::string& text, const std::string& audioFile, DiscNames names)
{
    if (text.size() > largestSheet)
        throw MachineError("the cue sheet in " + quotedName(audioFile) + " is too large to be one");
    return readCue(text, "the cue sheet in " + quotedName(audioFile), {}, {}, &audioFile, std::move(names));
}

}  // namespace zemo
