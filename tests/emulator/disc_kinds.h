#pragma once

// What the disc tests share: a drive on an emulated card that plays into a
// WAV file, asked over the card for its table of contents and its Q record;
// sectors that carry their own number; and sound files written with tags,
// other rates and sample formats, and a FLAC file's own cue sheet.

#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/sound.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "emulator/media.h"

namespace zemo::test {

// One drive holding `disc`, on virtual time, its sound written to `wav`;
// spun up (3.5 s on) unless asked otherwise.
struct DriveRun : MachineRig {
    std::string wav;

    DriveRun(const std::string& disc, const std::string& wavPath, bool spinUp = true)
        : MachineRig(holding(disc)), wav(wavPath)
    {
        machine->hearThrough({openAudioFile(wavPath), nullptr});
        if (spinUp)
            clock.passSeconds(3.5);
    }
    // The lead-out (bytes 16-18) and the last track (byte 123) of the TOC block.
    std::pair<std::int32_t, int> toc()
    {
        const auto t = host->command({0x30, 0x90, 0x90, 0x82}, 192);
        if (t.size() != 192)
            return {-1, -1};
        return {(t[15] * 256 + t[16]) * 75 + t[17], t[122]};
    }
    // The Q record with the head held at frame f.
    std::vector<std::uint8_t> qAt(std::int32_t f)
    {
        std::vector<std::uint8_t> bytes{0x10};
        for (auto v : msfBytes(f))
            bytes.push_back(v);
        host->command(bytes);
        clock.passSeconds(0.5);
        return host->subQ();
    }
    // Plays frames from..end on channel setting `channel` (0 stereo, 1 left, 2 right).
    void play(std::int32_t from, std::int32_t end, int channel = 0) { host->command(playMsf(from, end, channel)); }
    // Ends the run; the file is then complete.
    std::vector<std::int16_t> samples()
    {
        host.reset();
        machine.reset();
        return readWav(wav);
    }
};

// Sectors that say where they come from: in sector k every pair holds
// (tag + k, its own place in the sector), so a misplaced, doubled or lost
// sector or sample shows.
inline std::vector<std::int16_t> stamped(int sectors, int tag)
{
    std::vector<std::int16_t> s;
    for (int k = 0; k < sectors; ++k)
        for (int j = 0; j < 588; ++j) {
            s.push_back(static_cast<std::int16_t>(tag + k));
            s.push_back(static_cast<std::int16_t>(j - 300));
        }
    return s;
}

inline std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts)
{
    std::vector<std::int16_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::vector<std::int16_t> silence(int sectors) { return std::vector<std::int16_t>(static_cast<std::size_t>(sectors) * samplesPerSector, 0); }

struct Tags {
    std::string title;
    std::string artist;
    std::string album;
};

// A sound file of `channels` channels at `rate`, in `format`, from 16-bit samples or 32-bit ones.
inline void writeSoundFile(const std::string& path, int format, int rate, int channels, const std::vector<int>& samples,
                           const Tags& tags = {})
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    if (!tags.title.empty())
        sf_set_string(f, SF_STR_TITLE, tags.title.c_str());
    if (!tags.artist.empty())
        sf_set_string(f, SF_STR_ARTIST, tags.artist.c_str());
    if (!tags.album.empty())
        sf_set_string(f, SF_STR_ALBUM, tags.album.c_str());
    sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
    sf_close(f);
}

inline std::vector<int> asInts(const std::vector<std::int16_t>& s)
{
    std::vector<int> out;
    for (const std::int16_t v : s)
        out.push_back(v * 65536);
    return out;
}

// A track of a FLAC CUESHEET block: its number, its offset in samples, its
// indexes (number, offset from the track's), its ISRC and flags.
struct FlacCueTrack {
    int number;
    std::uint64_t offset;
    std::vector<std::pair<int, std::uint64_t>> indexes;
    std::string isrc;
    bool preEmphasis = false;
};

// Adds a CUESHEET block (tracks, the lead-out at `leadOut` samples) or a
// CUESHEET tag to a FLAC file.
inline void addFlacCueSheet(const std::string& path, const std::vector<FlacCueTrack>& tracks, std::uint64_t leadOut,
                            const std::string& catalogue)
{
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
    FLAC__StreamMetadata* cue = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    std::strncpy(cue->data.cue_sheet.media_catalog_number, catalogue.c_str(), 128);
    cue->data.cue_sheet.is_cd = true;
    cue->data.cue_sheet.lead_in = 88200;
    unsigned n = 0;
    for (const FlacCueTrack& t : tracks) {
        ASSERT_TRUE(FLAC__metadata_object_cuesheet_insert_blank_track(cue, n));
        FLAC__StreamMetadata_CueSheet_Track& ct = cue->data.cue_sheet.tracks[n];
        ct.number = static_cast<FLAC__byte>(t.number);
        ct.offset = t.offset;
        ct.pre_emphasis = t.preEmphasis ? 1 : 0;
        std::strncpy(ct.isrc, t.isrc.c_str(), 12);
        unsigned k = 0;
        for (const auto& [number, offset] : t.indexes) {
            ASSERT_TRUE(FLAC__metadata_object_cuesheet_track_insert_blank_index(cue, n, k));
            ct.indices[k].number = static_cast<FLAC__byte>(number);
            ct.indices[k].offset = offset;
            ++k;
        }
        ++n;
    }
    ASSERT_TRUE(FLAC__metadata_object_cuesheet_insert_blank_track(cue, n));
    cue->data.cue_sheet.tracks[n].number = 170;
    cue->data.cue_sheet.tracks[n].offset = leadOut;
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, cue));
    FLAC__metadata_iterator_delete(it);
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_chain_delete(chain);
}

inline void addFlacCueTag(const std::string& path, const std::string& sheet)
{
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
    FLAC__StreamMetadata* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "CUESHEET", sheet.c_str()));
    ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, tags));
    FLAC__metadata_iterator_delete(it);
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_chain_delete(chain);
}

}  // namespace zemo::test
