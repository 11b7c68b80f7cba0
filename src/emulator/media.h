#pragma once

// What a drive holds: the layout of a disc (tracks, pre-gaps, lead-out) and,
// for discs that have them, the audio samples of its sectors.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemo {

// A disc or a machine that cannot be had as asked (a bad disc image, a bad
// track list, a CD drive that cannot be opened): one clear sentence, which
// the program prints before exit status 2.
struct MachineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Disc addresses are absolute frames, 75 to the second; 00:02:00 is frame 150,
// where an image's sector 0 lies.
inline constexpr std::int32_t framesPerSecond = 75;
inline constexpr std::int32_t framesPerMinute = 60 * framesPerSecond;
inline constexpr std::int32_t standardPregap = 2 * framesPerSecond;
// One sector of audio: 588 stereo pairs of 16-bit samples.
inline constexpr std::size_t samplesPerSector = 1176;

struct DiscTrack {
    int number = 1;                   // 1..99; the first need not be 1
    std::int32_t indexZero = 0;       // where its pre-gap (index 0) starts
    std::int32_t start = 0;           // index 1
    // Q control nibble: bit 3 four channels, bit 2 data track, bit 1 copy
    // permitted, bit 0 pre-emphasis.
    std::uint8_t control = 0;
    std::vector<std::int32_t> indexes;  // where index 2, 3, ... start, ascending
    bool audio() const { return (control & 0x4) == 0; }
    // The index frame f lies in: 0 in the pre-gap, 1 from the start, then 2 on.
    int indexAt(std::int32_t f) const
    {
        if (f < start)
            return 0;
        int index = 1;
        for (const std::int32_t at : indexes)
            index += f >= at ? 1 : 0;
        return index;
    }
};

struct DiscLayout {
    std::vector<DiscTrack> tracks;  // ascending, at least one on a readable disc
    std::int32_t leadOut = 0;       // first frame after the last track
    bool readable = true;           // false: the drive reports a disc error
    bool hasAudio() const;
    // The track whose pre-gap or body holds frame f (the first for frames before it).
    const DiscTrack& trackAt(std::int32_t f) const;
    int firstTrack() const { return tracks.empty() ? 0 : tracks.front().number; }
    int lastTrack() const { return tracks.empty() ? 0 : tracks.back().number; }
};

// What a disc says of itself, where it says anything: the album and its
// tracks' names (a cue sheet's TITLE and PERFORMER, a TOC's CD_TEXT, an audio
// file's tags, a CD's CD-TEXT) and the catalogue number. Never on the page:
// the title bar and the desktop's media bus read it.
struct TrackNames {
    int number = 0;  // the track they belong to
    std::string title;
    std::string performer;
    std::string isrc;  // 12 characters, or ""
    bool titleFromFileName = false;  // no tag gave one: the title is the file's name
};
struct DiscNames {
    std::string title;
    std::string performer;
    std::string catalogue;            // the MCN, 13 digits, or ""
    std::vector<TrackNames> tracks;   // only the tracks that have a name
    bool titleFromFileName = false;   // no tag gave one: the title is the folder's name
    // The names of track n, or none.
    const TrackNames* track(int n) const
    {
        for (const TrackNames& t : tracks)
            if (t.number == n)
                return &t;
        return nullptr;
    }
};

class Media;
class CdromDrives;

// The drive of the PC's own that a disc is read from, where there is one (a
// CD drive; images have none): the emulated drive's tray and door act on it,
// and its disc may come and go by hand. Every call returns at once; the
// drive moves on a thread of its own.
class MediaTray {
public:
    virtual ~MediaTray() = default;
    virtual void open() = 0;  // eject the disc
    virtual void close() = 0;  // take it in
    virtual void lock(bool locked) = 0;
    // The emulated drive starts to play from frame f: reading may start there.
    virtual void playFrom(std::int32_t f) = 0;
    // The sound goes to a real-time sink just ahead of being heard: a sector
    // not read by then sounds as silence rather than holding the feed up.
    virtual void soundLive(bool live) = 0;
    // What it holds: a count that goes up on every change of disc (out, in,
    // another), and the disc (null: none).
    struct Holding {
        std::uint64_t change = 0;
        std::shared_ptr<const Media> disc;
    };
    virtual Holding holding() = 0;
    // What it has to tell the user at the end, or "" (sectors it could not read).
    virtual std::string notice() const = 0;
};

class Media {
public:
    explicit Media(DiscLayout layout, DiscNames names = {}) : layout_(std::move(layout)), names_(std::move(names)) {}
    virtual ~Media() = default;
    const DiscLayout& layout() const { return layout_; }
    const DiscNames& names() const { return names_; }
    // The files the disc is read from (a sheet and every file it names), so
    // that nothing the program writes can be one of them.
    const std::vector<std::string>& inputFiles() const { return inputFiles_; }
    void setInputFiles(std::vector<std::string> files) { inputFiles_ = std::move(files); }
    // What the user is told of it beside the page (a file of a folder passed
    // over), one sentence each, without the program's name.
    const std::vector<std::string>& notices() const { return notices_; }
    void setNotices(std::vector<std::string> notices) { notices_ = std::move(notices); }
    // The samples of frame f; false when the disc carries no sound there (silence).
    virtual bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const;
    // The drive it is read from, or null (an image, a list of tracks). A
    // medium with a tray stands for whatever the tray holds.
    virtual std::shared_ptr<MediaTray> tray() const { return nullptr; }

private:
    DiscLayout layout_;
    DiscNames names_;
    std::vector<std::string> inputFiles_;
    std::vector<std::string> notices_;
};

// The disc every drive holds unless told otherwise.
std::shared_ptr<const Media> builtInDisc();
// Audio tracks of the given lengths "M:SS[.FF],...", after the standard pre-gap.
// Throws MachineError naming what is wrong.
std::shared_ptr<const Media> trackListDisc(const std::string& lengths);
// A disc that cannot be read at all.
std::shared_ptr<const Media> unreadableDisc();
// "" the built-in disc, a track list, an image (a sheet with its files, a Nero
// image), an audio file or a folder of them, or a CD drive of `drives`
// ("cdrom", a device path; none when it is null). Throws MachineError.
std::shared_ptr<const Media> openDisc(const std::string& disc, const CdromDrives* drives = nullptr);

}  // namespace zemo
