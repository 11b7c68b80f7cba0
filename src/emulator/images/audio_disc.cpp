// Audio files as discs: one file is a disc of one track, or of the tracks
// its own cue sheet gives (a FLAC CUESHEET block, or a CUESHEET tag); a
// folder of files is a disc of a track per file, in the order of their names.

#include <FLAC/metadata.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"
#include "platform/files.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

namespace fs = std::filesystem;

// Caps the tracks openAudioFolder lays down. Files that fail to open do not count toward it. The
// refusal text there spells the number out, so the two must change together.
constexpr std::size_t mostTracks = 99;

// What a FLAC file says of its tracks beside its sound.
struct FlacSheet {
    // Its lead-out is not filled in by readFlacSheet; openAudioFileDisc sets it before the layout
    // is checked.
    std::optional<DiscLayout> layout;  // from a CUESHEET block
    // Empty unless the block's catalogue number is exactly 13 digits.
    std::string catalogue;
    std::vector<TrackNames> isrcs;
    // If the file has several such tags, the last one read is kept. It is used when there is no
    // layout.
    std::string cueText;  // a CUESHEET tag
};

// libFLAC reads the metadata through these, over a file opened as every image's file is.
std::size_t flacRead(void* ptr, std::size_t size, std::size_t n, FLAC__IOHandle h)
{
    return std::fread(ptr, size, n, static_cast<std::FILE*>(h));
}
int flacSeek(FLAC__IOHandle h, FLAC__int64 offset, int whence)
{
    return ::fseeko(static_cast<std::FILE*>(h), static_cast<off_t>(offset), whence);
}
FLAC__int64 flacTell(FLAC__IOHandle h) { return ::ftello(static_cast<std::FILE*>(h)); }
int flacEof(FLAC__IOHandle h) { return std::feof(static_cast<std::FILE*>(h)); }

// A CUESHEET block as the disc's layout: its offsets count samples of the
// file from its start, index offsets from their track's.
DiscLayout layoutOfCueSheet(const FLAC__StreamMetadata_CueSheet& cue, int rate, const std::string& path)
{
    // The sheet counts samples at the file's own rate, the disc in sectors of CD-rate pairs. At
    // 48000 Hz, sample 480000 becomes 480000 * 44100 / 48000 = 441000 pairs, which at 588 a sector
    // is 750 sectors past the standard pre-gap. Both divisions round down, so an offset inside a
    // sector gives that sector. The rate divides, so it must not be zero.
    const auto frameOf = [&](FLAC__uint64 samples) {
        // Past any disc: refused by the layout's check, without an overflow here.
        const FLAC__uint64 at44 = std::min<FLAC__uint64>(samples, FLAC__uint64{1} << 40) * cdSampleRate /
                                  static_cast<FLAC__uint64>(rate);
        return standardPregap + static_cast<std::int32_t>(std::min<FLAC__uint64>(at44 / pairsPerSector, lastAddress));
    };
    DiscLayout layout;
    for (std::uint32_t i = 0; i < cue.num_tracks; ++i) {
        const FLAC__StreamMetadata_CueSheet_Track& t = cue.tracks[i];
        if (t.number == 170 || t.number == 255)
            continue;  // the lead-out
        DiscTrack track;
        track.number = t.number;
        // Bit 0x4 marks a track that is not audio, bit 0x1 one with pre-emphasis; a plain audio
        // track gets 0.
        track.control = static_cast<std::uint8_t>((t.type ? 0x4 : 0) | (t.pre_emphasis ? 0x1 : 0));
        // Kept optional so that an absent index can be told from one at a real address.
        std::optional<std::int32_t> zero;
        std::optional<std::int32_t> one;
        for (std::uint32_t k = 0; k < t.num_indices; ++k) {
            const std::int32_t at = frameOf(t.offset + t.indices[k].offset);
            if (t.indices[k].number == 0)
                zero = at;
            else if (t.indices[k].number == 1)
                one = at;
            else
                track.indexes.push_back(at);
        }
        // Index 1 becomes the track's start, so a track without it has no place in the layout and
        // the whole sheet is refused.
        if (!one)
            throw MachineError("the cue sheet in " + quotedName(path) + " gives track " + std::to_string(t.number) +
                               " no index 1");
        track.start = *one;
        // The first track's pre-gap reaches back to the disc's very start, whatever the sheet
        // says. A later track without an index 0 gets its start here, which is a pre-gap of no
        // length.
        track.indexZero = layout.tracks.empty() ? 0 : zero.value_or(*one);
        // The higher indexes are stored as bare addresses without their numbers, so their order in
        // this list is all that tells them apart.
        std::sort(track.indexes.begin(), track.indexes.end());
        layout.tracks.push_back(track);
    }
    return layout;
}

// Metadata that cannot be read gives an empty sheet and not an error, so the caller goes on to the
// cue sheet in the tags or to a single track. A cue sheet block that is read but lacks an index 1
// does throw.
FlacSheet readFlacSheet(const std::string& path, int rate)
{
    FlacSheet sheet;
    const int fd = openFileToRead(path, "the audio file");
    std::FILE* file = ::fdopen(fd, "rb");
    // Until fdopen succeeds the descriptor is ours to close; afterwards the FILE owns it and
    // fclose closes both.
    if (!file) {
        ::close(fd);
        return sheet;
    }
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    // In order: read, write, seek, tell, eof, close. There is no write because the chain is only
    // read, and no close because this function closes the file itself.
    const FLAC__IOCallbacks callbacks{flacRead, nullptr, flacSeek, flacTell, flacEof, nullptr};
    // Either allocation may have failed; the null tests skip the reading, and the clean-up below
    // tests each again.
    if (chain && it && FLAC__metadata_chain_read_with_callbacks(chain, file, callbacks)) {
        FLAC__metadata_iterator_init(it, chain);
        do {
            // The block belongs to the chain, so whatever is kept from it must be copied before
            // the chain is deleted.
            const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
            // The first cue sheet block wins; later ones are passed over.
            if (block->type == FLAC__METADATA_TYPE_CUESHEET && !sheet.layout) {
                const FLAC__StreamMetadata_CueSheet& cue = block->data.cue_sheet;
                // The iterator, chain and file are C handles without destructors, so they must be
                // released by hand before the exception goes on to the caller.
                try {
                    sheet.layout = layoutOfCueSheet(cue, rate, path);
                } catch (...) {
                    FLAC__metadata_iterator_delete(it);
                    FLAC__metadata_chain_delete(chain);
                    std::fclose(file);
                    throw;
                }
                // The field has a fixed size and may be filled to its end, so the length is
                // bounded and not left to a terminator.
                const std::string mcn(cue.media_catalog_number, strnlen(cue.media_catalog_number, 128));
                if (mcn.size() == 13 && std::all_of(mcn.begin(), mcn.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    sheet.catalogue = mcn;
                for (std::uint32_t i = 0; i < cue.num_tracks; ++i) {
                    const std::string isrc(cue.tracks[i].isrc, strnlen(cue.tracks[i].isrc, 12));
                    // The bound of 100 keeps the lead-out's entry, numbered 170 or 255, out of the
                    // track names.
                    if (!isrc.empty() && cue.tracks[i].number < 100)
                        sheet.isrcs.push_back({cue.tracks[i].number, {}, {}, nameText(isrc)});
                }
            } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
                const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
                for (std::uint32_t i = 0; i < vc.num_comments; ++i) {
                    // A comment is counted by its length, so the string is built from that and not
                    // from a terminator.
                    const std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
                    const std::size_t eq = entry.find('=');
                    std::string key = entry.substr(0, eq);
                    // Vorbis field names disregard letter case, so "cuesheet=" must match too.
                    for (char& c : key)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    // Without an '=' the key is the whole entry, so a bare "CUESHEET" would match
                    // if eq were not tested as well.
                    if (eq != std::string::npos && key == "CUESHEET")
                        sheet.cueText = entry.substr(eq + 1);
                }
            }
        } while (FLAC__metadata_iterator_next(it));
    }
    if (it)
        FLAC__metadata_iterator_delete(it);
    if (chain)
        FLAC__metadata_chain_delete(chain);
    std::fclose(file);
    return sheet;
}

// Goes by the extension in either letter case, not by the content.
bool isFlac(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".flac";
}

// Rounds up, so that a last part-filled sector still counts: 588 pairs take 1 sector, 589 take 2.
// The cap keeps the result within 32 bits for very long files.
std::int32_t framesOf(const AudioSource& s)
{
    const std::int64_t pairs = s.bytes() / bytesPerPair;
    return static_cast<std::int32_t>(std::min<std::int64_t>((pairs + pairsPerSector - 1) / pairsPerSector, lastAddress));
}

// Numbers in names count as numbers ("2 b" before "10 a"); the rest compares
// without regard to letter case, then as it is.
bool nameBefore(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // Digits are compared as whole runs only when both names have one here; a digit against
        // another character falls through to the plain comparison.
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Leading zeros are skipped, but the last digit is kept, so "000" still counts as 0.
            std::size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0')
                ++zi;
            while (zj + 1 < ej && b[zj] == '0')
                ++zj;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare as text. Nothing is converted, so a run of any length cannot overflow: "2"
            // comes before "10" because 1 digit is fewer than 2.
            if (ei - zi != ej - zj)
                return ei - zi < ej - zj;
            if (const int c = a.compare(zi, ei - zi, b, zj, ej - zj); c != 0)
                return c < 0;
            // Equal numbers may differ in length, as "01" and "1" do, so each name moves past its
            // own run.
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb)
            return la < lb;
        ++i;
        ++j;
    }
    // One name has run out, and it goes first: "song" before "song b".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names equal so far, such as "01 a" and "1 a", are settled by their exact characters, so the
    // order does not hang on how the folder was listed.
    return a < b;
}

// A disc whose whole sound is one file, from the standard pre-gap on.
std::shared_ptr<const Media> wholeFileDisc(DiscLayout layout, DiscNames names, std::unique_ptr<AudioSource> source,
                                           const std::string& path)
{
    // Taken before the source is moved away. This count is exact while the lead-out is rounded up
    // to a sector, so the segment can end before the last sector does.
    const std::int64_t pairs = source->bytes() / bytesPerPair;
    std::vector<std::unique_ptr<AudioSource>> sources;
    sources.push_back(std::move(source));
    auto media = std::make_shared<SegmentMedia>(std::move(layout), std::move(names), std::move(sources),
                                                std::vector<Segment>{{standardPregap * pairsPerSector, pairs, 0, 0}});
    media->setInputFiles({path});
    return media;
}

}  // namespace

// Tries three descriptions of the disc in turn: a FLAC cue sheet block, then cue sheet text from
// the tags, then one track over the whole file. A sheet that is found but refused throws and does
// not fall back to the next.
std::shared_ptr<const Media> openAudioFileDisc(const std::string& path)
{
    SoundInfo tags;
    std::unique_ptr<AudioSource> source = openSoundFile(path, &tags);
    if (source->bytes() <= 0)
        throw MachineError("the audio file " + quotedName(path) + " holds no sound");
    DiscNames names;
    names.title = tags.album;
    names.performer = tags.artist;

    FlacSheet flac;
    if (isFlac(path))
        flac = readFlacSheet(path, tags.rate);
    if (flac.layout) {
        DiscLayout layout = std::move(*flac.layout);
        // The lead-out comes from the length of the sound, not from the sheet's own lead-out
        // entry, and must be set before the layout is checked.
        layout.leadOut = standardPregap + framesOf(*source);
        checkLayout(layout, path);
        names.catalogue = flac.catalogue;
        names.tracks = flac.isrcs;
        return wholeFileDisc(std::move(layout), std::move(names), std::move(source), path);
    }
    // A cue sheet kept in the tags (FLAC, WavPack, APE).
    const std::string& cueText = !flac.cueText.empty() ? flac.cueText : tags.cueSheet;
    if (!cueText.empty()) {
        // openEmbeddedCueSheet is given the path and not this source, so the source is let go
        // first. The names carry the album and artist tags along.
        source.reset();
        return openEmbeddedCueSheet(cueText, path, std::move(names));
    }

    DiscLayout layout;
    // One audio track: index 0 at the disc's start, index 1 after the standard pre-gap, no control
    // bits.
    layout.tracks.push_back({1, 0, standardPregap, 0, {}});
    layout.leadOut = standardPregap + framesOf(*source);
    checkLayout(layout, path);
    if (!tags.title.empty() || !tags.artist.empty())
        names.tracks.push_back({1, tags.title, tags.artist, {}});
    return wholeFileDisc(std::move(layout), std::move(names), std::move(source), path);
}

std::shared_ptr<const Media> openAudioFolder(const std::string& path)
{
    // The folder's sound files; nothing else in it is opened (a FIFO named
    // like a sound file is passed over by its stat).
    std::vector<std::string> files;
    std::error_code ec;
    // The error-code forms end the loop instead of throwing; the test after it then refuses the
    // folder rather than play a partial listing.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        // Kept apart from ec, so that one entry whose type cannot be read is skipped without
        // ending the listing.
        std::error_code typeError;
        if (leaf.empty() || leaf[0] == '.' || !isSoundFileName(leaf) || !fs::is_regular_file(it->path(), typeError))
            continue;
        files.push_back(leaf);
    }
    if (ec)
        throw MachineError(cannotRead("the folder", path, causeOf(ec.value())));
    if (files.empty())
        throw MachineError("the folder " + quotedName(path) + " holds no audio files to play as a disc");
    std::sort(files.begin(), files.end(), nameBefore);

    DiscLayout layout;
    DiscNames names;
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<Segment> segments;
    std::vector<std::string> inputs;
    // The next free sector: each track starts here, and the final value is the lead-out.
    std::int32_t cursor = standardPregap;
    bool oneArtist = true;
    // A file that does not play is passed over, as other files are, and named
    // in a notice; the folder is refused only when none plays.
    std::vector<std::string> notices;
    std::string firstRefusal;
    for (const std::string& leaf : files) {
        const std::string file = (fs::path(path) / leaf).string();
        SoundInfo tags;
        std::unique_ptr<AudioSource> source;
        try {
            source = openSoundFile(file, &tags);
            if (source->bytes() <= 0)
                throw MachineError("the audio file " + quotedName(file) + " holds no sound");
        } catch (const MachineError& e) {
            if (firstRefusal.empty())
                firstRefusal = e.what();
            notices.push_back(std::string(e.what()) + "; it was passed over");
            continue;
        }
        // Tested after the file has opened, so files that do not play use up no track: 99 good
        // files and 5 bad ones still make a disc.
        if (layout.tracks.size() >= mostTracks)
            throw MachineError("the folder " + quotedName(path) +
                               " holds more than 99 audio files that play; a disc holds at most 99 tracks");
        sources.push_back(std::move(source));
        const AudioSource& s = *sources.back();
        // Counts the tracks laid down, not the files, so a file passed over leaves no gap in the
        // numbers.
        const int number = static_cast<int>(layout.tracks.size()) + 1;
        layout.tracks.push_back({number, number == 1 ? 0 : cursor, cursor, 0, {}});
        // The cursor is widened before the multiplication, since a count of pairs can outgrow 32
        // bits more easily than one of sectors. The last two values are the source's place in the
        // list and the offset within it.
        segments.push_back({std::int64_t{cursor} * pairsPerSector, s.bytes() / bytesPerPair,
                            static_cast<int>(sources.size()) - 1, 0});
        // Whole sectors, so the next track starts on a sector boundary: a file of 589 pairs moves
        // the cursor by 2 and leaves 587 pairs outside its segment. As framesOf caps its result,
        // the sum can be tested afterwards.
        cursor += framesOf(s);
        if (cursor > lastAddress)
            throw MachineError("the folder " + quotedName(path) + " holds more sound than a disc (99:59:74)");
        inputs.push_back(file);
        // A track without a title is called by its file's name.
        names.tracks.push_back({number, tags.title.empty() ? nameText(fs::path(leaf).stem().string()) : tags.title,
                                tags.artist, {}, tags.title.empty()});
        // The first album tag found names the disc; later, different ones are ignored.
        if (names.title.empty())
            names.title = tags.album;
        // Files without an artist neither set nor spoil the common one. Once two artists differ,
        // oneArtist stays false and the performer is cleared after the loop.
        if (!tags.artist.empty()) {
            oneArtist = oneArtist && (names.performer.empty() || names.performer == tags.artist);
            names.performer = tags.artist;
        }
    }
    if (layout.tracks.empty())
        throw MachineError("the folder " + quotedName(path) + " holds no audio file that plays (" + firstRefusal + ")");
    if (!oneArtist)
        names.performer.clear();
    if (names.title.empty()) {
        // An album without a tag is called by its folder's name.
        fs::path folder = fs::path(path).lexically_normal();
        // A path ending in a slash has an empty last part: "music/album/" must step up to
        // "music/album" before its name can be taken.
        if (folder.filename().empty())
            folder = folder.parent_path();
        names.title = nameText(folder.filename().string());
        names.titleFromFileName = true;
    }
    layout.leadOut = cursor;
    checkLayout(layout, path);
    auto media = std::make_shared<SegmentMedia>(std::move(layout), std::move(names), std::move(sources), std::move(segments));
    media->setInputFiles(std::move(inputs));
    media->setNotices(std::move(notices));
    return media;
}

}  // namespace zemo
