#include "targets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "app/headless_player.h"
#include "desktop/desktop.h"
#include "desktop/lookup/lookup.h"
#include "emulator/images/images.h"
#include "emulator/machine.h"
#include "emulator/media.h"
#include "fuzz_devices.h"
#include "link/link.h"
#include "platform/headless/dumps.h"
#include "platform/headless/map_environment.h"
#include "platform/headless/script.h"
#include "platform/headless/scripted_keys.h"
#include "platform/headless/speaker.h"
#include "platform/headless/virtual_clock.h"
#include "startup/startup.h"

// libcdio keeps what it had built of a sheet it cannot parse;
// the machine frees every sheet and image it gives back. The bus library
// keeps what it read of the session bus, which SDL opens for the window. Read
// by LeakSanitizer when it runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcdio.so\nleak:libdbus-1.so\n";
}

namespace zemo::fuzz {

namespace {

// A broken promise of the code under test: stop loudly, so the fuzzer keeps the input.
void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz finding: %s\n", what);
        std::abort();
    }
}

std::string textOf(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// 99:59:74, the last address a disc may reach.
constexpr std::int32_t lastAddress = 99 * framesPerMinute + 59 * framesPerSecond + 74;

// Layout promises every disc a drive takes must keep.
void requireSoundLayout(const DiscLayout& layout)
{
    if (!layout.readable)
        return;
    require(!layout.tracks.empty() && layout.tracks.size() <= 99, "a readable disc has 1 to 99 tracks");
    int number = 0;
    std::int32_t start = -1;
    for (const auto& t : layout.tracks) {
        require(t.number > number && t.number <= 99, "tracks are numbered upward in 1..99");
        require(t.start > start && t.indexZero <= t.start && t.indexZero >= 0, "track starts go forwards");
        std::int32_t index = t.start;
        for (const std::int32_t at : t.indexes) {
            require(at > index, "a track's indexes go forwards from its start");
            index = at;
        }
        number = t.number;
        start = t.start;
    }
    require(layout.leadOut > start && layout.leadOut <= lastAddress + 1, "the lead-out follows the last track");
}

// Reads the sound of the disc: every frame of its first second, and the
// frames at each track's edges and the lead-out (the frames between make
// the same sound the same way, and would take most of a run).
void readEverySector(const Media& media)
{
    constexpr std::int32_t boundFrames = 75;
    std::array<std::int16_t, samplesPerSector> samples{};
    const DiscLayout& layout = media.layout();
    const std::int32_t end = std::min(layout.leadOut + 2, boundFrames);
    for (std::int32_t f = 0; f < end; ++f)
        media.readAudio(f, samples);
    for (const auto& t : layout.tracks)
        for (const std::int32_t f : {t.indexZero - 1, t.indexZero, t.start - 1, t.start, t.start + 1})
            media.readAudio(f, samples);
    for (const std::int32_t f : {layout.leadOut - 1, layout.leadOut, layout.leadOut + 1, -1, lastAddress})
        media.readAudio(f, samples);
}

// ---------------------------------------------------------------- player

// The machine byte, the first of a player input: bits 2-0 the card's base
// (scan order), bit 3 ZEMO names that base with the drive of bits 6-4, bit 7
// no palette; bits 6-3 all set make it a four-drive card.
struct MachineByte {
    int base;
    bool zemo;
    int drive;
    bool noPalette;
    bool fourDrives;
};

MachineByte machineOf(std::uint8_t h)
{
    return {knownPortAddresses[h & 7], (h & 0x08) != 0, (h >> 4) & 7, (h & 0x80) != 0, (h & 0x78) == 0x78};
}

// The desktop's requests (the media bus's calls) on the place the run left
// the player at: the input's bytes read again, nine at a time, as a request
// kind and a 64-bit offset or place, so that every value the bus can carry
// reaches the remote keys' arithmetic, in each state that takes keys.
void askTheDesktop(const PlayerState& s, const std::uint8_t* data, std::size_t size)
{
    static constexpr std::array<Request::Kind, 10> kinds{
        Request::Kind::playPause, Request::Kind::play, Request::Kind::pause, Request::Kind::stop,
        Request::Kind::next, Request::Kind::previous, Request::Kind::seek, Request::Kind::setPosition,
        Request::Kind::quit, Request::Kind::shuffle,
    };
    static constexpr std::array<std::string_view, 13> playerKeys{
        " ", "P", "C", "'", ";", "{", "[", "]", "}", "Q", "\x1b", "/", "T",
    };
    constexpr std::size_t mostKeys = 600;  // a seek's skips, at the most
    NowPlaying now = nowPlayingOf(s, NowPlaying{});
    now.track = std::max(now.track, 1);
    constexpr std::size_t most = 64;
    for (std::size_t at = 0, asked = 0; at + 9 <= size && asked < most; at += 9, ++asked) {
        std::uint64_t value = 0;
        for (std::size_t k = 1; k <= 8; ++k)
            value = value << 8 | data[at + k];
        Request r;
        r.kind = kinds[data[at] % kinds.size()];
        r.micros = static_cast<std::int64_t>(value);
        r.track = now.track;
        r.on = (data[at] & 0x80) != 0;
        // The track's length known (from the value's low bits) or not.
        const std::int64_t length = (data[at] & 0x40) ? static_cast<std::int64_t>(value & 0xFFFFFFFF) : -1;
        for (const Playback p : {Playback::stopped, Playback::playing, Playback::paused, Playback::cued}) {
            now.playback = p;
            const std::vector<std::string> keys = keysFor(r, now, length);
            require(keys.size() <= mostKeys, "a request is at most a seek's skips");
            for (const std::string& key : keys)
                require(std::find(playerKeys.begin(), playerKeys.end(), key) != playerKeys.end(),
                        "a request is the player's own keys");
        }
    }
}

}  // namespace

PlayerRun runPlayerInput(const std::uint8_t* data, std::size_t size, bool withScreen)
{
    PlayerRun run;
    if (size == 0)
        return run;
    const MachineByte m = machineOf(data[0]);
    InputBytes input(data + 1, size - 1);
    VirtualClock clock;
    FuzzKeys keys(input, clock);
    FuzzClock pcClock(clock, keys);
    FuzzCard card(input, clock, m.base, m.fourDrives);
    TextScreen screen;
    screen.setPaletteAvailable(!m.noPalette);
    HeadlessSpeaker speaker;
    std::map<std::string, std::string> vars;
    if (m.zemo) {
        char value[16];
        std::snprintf(value, sizeof value, "%X D%d", static_cast<unsigned>(m.base), m.drive);
        vars["ZEMO"] = value;
    }
    MapEnvironment env(vars);
    Random random;
    Program program;
    Player player(Platform{card, screen, keys, pcClock, speaker, env, random, program});

    for (;;) {
        try {
            player.s = {};
            player.random.reset();
            startUp(player);
        } catch (const ProgramRestart&) {
            ++run.restarts;
            continue;
        } catch (const ProgramEnd&) {
            run.end = PlayerRun::End::programEnd;
        } catch (const ScriptEnded&) {
            run.end = card.capReached() || keys.capReached() ? PlayerRun::End::capReached : PlayerRun::End::inputEnded;
        }
        break;
    }
    run.portAccesses = card.accesses();
    run.bytesTaken = input.taken() + 1;
    run.state = player.s;
    if (withScreen)
        run.screenText = screenDump(screen);
    return run;
}

int fuzzPlayer(const std::uint8_t* data, std::size_t size)
{
    const PlayerRun run = runPlayerInput(data, size, false);
    const PlayerState& s = run.state;
    require(s.driveNumber >= 0 && s.driveNumber <= 7, "the drive number stays 0-7");
    require(s.channel >= 0 && s.channel <= 3, "the channel stays 0-3");
    askTheDesktop(s, data, size);
    return 0;
}

// ---------------------------------------------------------------- ZEMO

int fuzzZemo(const std::uint8_t* data, std::size_t size)
{
    // An environment value ends at its first NUL.
    std::string value = textOf(data, size);
    value = value.substr(0, value.find('\0'));
    MapEnvironment env({{"ZEMO", value}});
    InputBytes none(nullptr, 0);
    VirtualClock clock;
    FuzzKeys keys(none, clock);
    FuzzClock pcClock(clock, keys);
    // A card answers at 0x340 only, so a scan has something to find.
    FuzzCard card(none, clock, 0x340, false);
    TextScreen screen;
    HeadlessSpeaker speaker;
    Random random;
    Program program;
    Player p(Platform{card, screen, keys, pcClock, speaker, env, random, program});
    configure(p);

    const PlayerState& s = p.s;
    require(s.driveNumber >= 0 && s.driveNumber <= 7, "ZEMO leaves a drive 0-7");
    require(s.startPaperPalette >= 0 && s.startPaperPalette <= 63, "ZEMO leaves a paper colour 0-63");
    require(s.startInkPalette >= 0 && s.startInkPalette <= 63, "ZEMO leaves an ink colour 0-63");
    const bool known = std::find(knownPortAddresses.begin(), knownPortAddresses.end(), s.cardAddress) !=
                       knownPortAddresses.end();
    require(known, "the card address to try is one the card can be set to");
    for (const char letter : {'D', 'P', 'I', 'd', 'Q'}) {
        const int at = findOption(p, letter);
        require(at >= 0 && at <= static_cast<int>(value.size()), "an option is found inside the value");
    }
    readOptionNumber(value);
    return 0;
}

// ---------------------------------------------------------------- script

int fuzzScript(const std::uint8_t* data, std::size_t size)
{
    std::vector<ScriptItem> items;
    try {
        items = parseScript(textOf(data, size), "fuzz");
    } catch (const ScriptError&) {
        return 0;
    }
    VirtualClock clock;
    ScriptedKeys keys(clock);
    MachineOptions options;
    options.poweredDrives = {0, 1, 2, 3, 4, 5, 6, 7};
    Machine machine(options, clock, nullptr);
    for (const auto& item : items) {
        require(item.drive >= 0 && item.drive <= 7, "a script line names a drive 0-7");
        switch (item.kind) {
        case ScriptItem::Kind::wait:
            require(item.micros >= 0 && item.micros <= 10'000'000'000'000, "a wait lasts 0 to 10^7 seconds");
            clock.sleepUntil(clock.nowMicros() + std::min<std::int64_t>(item.micros, 10'000'000));
            break;
        case ScriptItem::Kind::keys:
            require(!item.keys.empty(), "a key line types at least one key");
            for (const auto& key : item.keys) {
                require(!key.empty() && key.size() <= 2, "a key is one character or an extended key");
                keys.press(key);
            }
            while (!keys.poll().empty()) {
            }
            break;
        case ScriptItem::Kind::screen:
        case ScriptItem::Kind::attrs:
        case ScriptItem::Kind::palette:
            require(!item.text.empty(), "a dump names its file");
            break;
        case ScriptItem::Kind::driveInsert:
            // Only discs that open no file: the built-in one and track lists.
            if (!item.text.empty() && item.text.find(':') == std::string::npos)
                break;
            if (!item.text.empty() && (item.text[0] < '0' || item.text[0] > '9'))
                break;
            [[fallthrough]];
        default:
            try {
                playMachineEvent(machine, item);
            } catch (const MachineError&) {
            }
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- track list

int fuzzTrackList(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<const Media> disc;
    try {
        disc = trackListDisc(textOf(data, size));
    } catch (const MachineError&) {
        return 0;
    }
    require(disc != nullptr, "a track list that is taken gives a disc");
    requireSoundLayout(disc->layout());
    require(disc->layout().firstTrack() == 1, "a track list starts at track 1");
    readEverySector(*disc);
    return 0;
}

// ---------------------------------------------------------------- images

namespace {

// One directory for this process, gone when it ends.
class ImageDirectory {
public:
    ImageDirectory()
    {
        std::error_code ec;
        path_ = std::filesystem::temp_directory_path(ec) / ("zemo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_, ec);
    }
    ~ImageDirectory()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ImageDirectory(const ImageDirectory&) = delete;
    ImageDirectory& operator=(const ImageDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Byte 0 of an image input: 00-BF a sheet or image by byte % 3 (the older
// inputs' meaning), C0-FF an audio file or a folder by (byte - C0) % 3.
enum class ImageKind { cue, toc, nrg, flac, wav, folder };

// The most a sheet may hold.
constexpr std::size_t largestSheet = std::size_t{1} << 20;

ImageKind imageKindOf(std::uint8_t b)
{
    static constexpr std::array<ImageKind, 3> sheets{ImageKind::cue, ImageKind::toc, ImageKind::nrg};
    static constexpr std::array<ImageKind, 3> sounds{ImageKind::flac, ImageKind::wav, ImageKind::folder};
    return b < 0xC0 ? sheets[b % 3] : sounds[(b - 0xC0) % 3];
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int fuzzImage(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const ImageDirectory directory;
    const std::filesystem::path& dir = directory.path();
    const ImageKind kind = imageKindOf(data[0]);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\0');
    const std::string_view head = rest.substr(0, cut);
    const std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    std::string disc;
    switch (kind) {
    case ImageKind::cue:
    case ImageKind::toc: {
        // The sheet, and what follows it as each file it may name. A last
        // line ">>TEXT" stands for TEXT over and over to the size a sheet may
        // have (1 MB), far past an input's own length.
        disc = (dir / (kind == ImageKind::cue ? "disc.cue" : "disc.toc")).string();
        for (const char* name : {"disc.bin", "disc.wav", "disc.flac"})
            writeFile(dir / name, tail);
        const std::size_t last = head.rfind('\n') == std::string_view::npos ? 0 : head.rfind('\n') + 1;
        std::string sheet(head);
        if (head.substr(last).starts_with(">>") && head.size() > last + 2) {
            const std::string_view unit = head.substr(last + 2);
            sheet.resize(last);
            while (sheet.size() + unit.size() <= largestSheet)
                sheet += unit;
        }
        writeFile(disc, sheet);
        break;
    }
    case ImageKind::nrg: {
        // Four sectors of a ramp, for an image that names a file beside it.
        std::string bin;
        for (int i = 0; i < 4 * 2352; ++i)
            bin += static_cast<char>(i * 7);
        writeFile(dir / "disc.bin", bin);
        disc = (dir / "disc.nrg").string();
        writeFile(disc, rest);
        break;
    }
    case ImageKind::flac:
    case ImageKind::wav:
        disc = (dir / (kind == ImageKind::flac ? "disc.flac" : "disc.wav")).string();
        writeFile(disc, rest);
        break;
    case ImageKind::folder: {
        // One name a line (letters, digits, blanks, dots, dashes), each file holding the rest.
        const std::filesystem::path folder = dir / "album";
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        std::size_t from = 0;
        for (int files = 0; from <= head.size() && files < 8; ++files) {
            const std::size_t end = std::min(head.find('\n', from), head.size());
            std::string name(head.substr(from, end - from));
            std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '.' && c != '-'; });
            if (!name.empty() && name != "." && name != ".." && name.size() < 64)
                writeFile(folder / name, tail);
            from = end + 1;
        }
        disc = folder.string();
        break;
    }
    }

    std::shared_ptr<const Media> media;
    try {
        media = openDisc(disc);
    } catch (const MachineError& e) {
        require(std::string_view(e.what()).find('\n') == std::string_view::npos, "a refusal is one line");
        return 0;
    }
    require(media != nullptr, "an image that opens gives a disc");
    requireSoundLayout(media->layout());
    require(!media->inputFiles().empty(), "a disc lists the files it is read from");
    readEverySector(*media);
    return 0;
}

int fuzzAnswer(const std::uint8_t* data, std::size_t size)
{
    // Tracks of 4.10, 2.50 and 3 seconds, numbered from 2.
    static const DiscIdentity disc = [] {
        DiscLayout l;
        l.tracks = {{2, 150, 150, 0, {}}, {3, 460, 460, 0, {}}, {4, 660, 660, 0, {}}};
        l.leadOut = 885;
        return *discIdentityOf(l);
    }();
    std::string why;
    const auto releases = releasesOf(textOf(data, size), why);
    require(releases.has_value() || !why.empty(), "a refused answer says why");
    if (!releases)
        return 0;
    require(releases->size() <= 200, "the releases read are bounded");
    const ReleaseChoice choice = chooseRelease(*releases, disc);
    if (!choice.release)
        return 0;
    require(choice.medium && static_cast<int>(choice.medium->tracks.size()) == disc.trackCount(),
            "the medium chosen has the disc's track count");
    const DiscNames names = mergedNames(DiscNames{}, namesOf(choice, disc));
    for (const TrackNames& t : names.tracks)
        require(t.number >= disc.firstTrack && t.number <= disc.lastTrack, "names go to the disc's own tracks");
    return 0;
}

}  // namespace zemo::fuzz
