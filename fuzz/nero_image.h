#pragma once

// A Nero image written from scratch, for the fuzzer's seed and the tests:
// one audio track of `sectors` sectors (its bytes a ramp), the chunks of a
// track-at-once image after it, with a CD-TEXT chunk giving the album's and
// the track's title and performer, and the footer that points at the chunks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zemo::fuzz {

inline std::string bigEndian(std::uint64_t v, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// CD-TEXT packs of 18 bytes: type, track, sequence, block and character
// position, twelve bytes of text, and the inverted CRC-16 (CCITT) of the sixteen before.
inline std::string cdTextPack(std::uint8_t type, std::uint8_t track, std::uint8_t sequence, std::uint8_t position,
                              const std::string& twelve)
{
    std::string p;
    p += static_cast<char>(type);
    p += static_cast<char>(track);
    p += static_cast<char>(sequence);
    p += static_cast<char>(position);
    p += twelve.substr(0, 12) + std::string(12 - std::min<std::size_t>(twelve.size(), 12), '\0');
    std::uint16_t crc = 0;
    for (const char c : p) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = static_cast<std::uint16_t>(~crc);
    p += static_cast<char>(crc >> 8);
    p += static_cast<char>(crc & 0xFF);
    return p;
}

// The packs of one kind of text for the disc (track 0) and track 1, each ended by a NUL.
inline std::string cdTextOf(std::uint8_t type, const std::string& disc, const std::string& track, std::uint8_t& sequence,
                            int& packs)
{
    const std::string text = disc + '\0' + track + '\0';
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 12) {
        // The track the pack's first character belongs to, and how far into its string that is.
        const bool inTrack = at > disc.size();
        const std::size_t from = inTrack ? disc.size() + 1 : 0;
        const auto position = static_cast<std::uint8_t>(std::min<std::size_t>(at - from, 15));
        out += cdTextPack(type, inTrack ? 1 : 0, sequence++, position, text.substr(at, 12));
        ++packs;
    }
    return out;
}

// Without its size information the CD-TEXT is one libcdio gives up on (and
// then frees twice).
inline std::string cdTextBlock(const std::string& album, const std::string& artist, const std::string& title,
                               const std::string& performer, bool sizeInfo = true)
{
    std::uint8_t sequence = 0;
    int titles = 0, performers = 0;
    std::string packs = cdTextOf(0x80, album, title, sequence, titles);
    packs += cdTextOf(0x81, artist, performer, sequence, performers);
    // The size information: character code, first and last track, copyright,
    // the packs of each type, the last sequence number of each block, its language.
    std::string size(36, '\0');
    size[1] = 1;
    size[2] = 1;
    size[4] = static_cast<char>(titles);
    size[5] = static_cast<char>(performers);
    size[4 + 15] = 3;
    size[20] = static_cast<char>(sequence + 2);
    size[28] = 0x09;  // English
    for (int k = 0; k < (sizeInfo ? 3 : 0); ++k)
        packs += cdTextPack(0x8F, static_cast<std::uint8_t>(k), sequence++, 0, size.substr(12 * static_cast<std::size_t>(k), 12));
    return packs;
}

inline std::string neroImageWithCdText(bool sizeInfo = true, int sectors = 8)
{
    std::string data;
    for (int i = 0; i < sectors * 2352; ++i)
        data += static_cast<char>(i * 7);
    const std::string cdText = cdTextBlock("Songs of the bus", "The Drives", "Soft", "Drive 0", sizeInfo);
    // ETNF: a track-at-once track (its offset, length and mode), then the session's track count.
    const std::string chunks = "CDTX" + bigEndian(cdText.size(), 4) + cdText + "ETNF" + bigEndian(20, 4) +
                               bigEndian(0, 4) + bigEndian(data.size(), 4) + bigEndian(7, 4) + bigEndian(0, 4) +
                               bigEndian(0, 4) + "SINF" + bigEndian(4, 4) + bigEndian(1, 4) + "END!" + bigEndian(0, 4);
    return data + chunks + "NER5" + bigEndian(data.size(), 8);
}

}  // namespace zemo::fuzz
