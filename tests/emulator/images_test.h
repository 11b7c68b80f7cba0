#pragma once

// Images made by the tests: a fresh temporary folder, sound files written
// through libsndfile, raw sector files, and a WAV file read back.

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emulator/audio.h"
#include "emulator/media.h"
#include "platform/sound.h"

namespace zemo::test {

class TempDir {
public:
    TempDir()
    {
        static int serial = 0;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("zemo-images-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                 std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(file(name), std::ios::binary) << text; }

private:
    std::filesystem::path path_;
};

// Sectors of recognisable noise, different for every seed: no two sectors
// alike and no run of silence, so a lost, doubled or swapped sample shows.
inline std::vector<std::int16_t> noise(int sectors, unsigned seed)
{
    std::minstd_rand r(seed);
    std::vector<std::int16_t> s(static_cast<std::size_t>(sectors) * samplesPerSector);
    for (auto& v : s) {
        v = static_cast<std::int16_t>(static_cast<int>(r() % 60000) - 30000);
        if (v == 0)
            v = 1;
    }
    return s;
}

// A rip whose every sample pair says where it lies: frame f (absolute, 150 is
// 00:02:00) and pair o (0-587) of it, in the two channels, never zero, so a
// recording of it tells which sector was heard when, and any gap or repeat.
struct RipPair {
    std::int32_t frame = -1;  // -1: silence
    int pair = 0;
};
inline std::pair<std::int16_t, std::int16_t> ripSamples(std::int32_t frame, int pair)
{
    return {static_cast<std::int16_t>(1 + (frame & 0x3FFF)), static_cast<std::int16_t>(1 + pair + 600 * (frame >> 14))};
}
inline RipPair ripPairOf(std::int16_t left, std::int16_t right)
{
    if (left <= 0 || right <= 0)
        return {};
    return {static_cast<std::int32_t>((left - 1) | (((right - 1) / 600) << 14)), (right - 1) % 600};
}
// The rip's sectors from absolute frame `first` on.
inline std::vector<std::int16_t> countingRip(int sectors, std::int32_t first = standardPregap)
{
    std::vector<std::int16_t> s;
    s.reserve(static_cast<std::size_t>(sectors) * samplesPerSector);
    for (int k = 0; k < sectors; ++k)
        for (int o = 0; o < 588; ++o) {
            const auto [l, r] = ripSamples(first + k, o);
            s.push_back(l);
            s.push_back(r);
        }
    return s;
}

inline void writeSound(const std::string& path, int format, const std::vector<std::int16_t>& samples)
{
    SF_INFO info{};
    info.samplerate = cdSampleRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    sf_close(f);
}

inline void writeRaw(const std::string& path, const std::vector<std::int16_t>& samples, bool bigEndian = false)
{
    std::ofstream out(path, std::ios::binary);
    for (std::int16_t v : samples) {
        const auto u = static_cast<std::uint16_t>(v);
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out.put(bigEndian ? hi : lo);
        out.put(bigEndian ? lo : hi);
    }
}

// The samples of a 16-bit stereo WAV file, after checking its header agrees:
// its chunks fill the file exactly, the format is 44.1 kHz 16-bit stereo PCM
// and the data chunk, the last, counts the rest of the file.
inline std::vector<std::int16_t> readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto id = [&](std::size_t at) { return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4); };
    const auto bad = [&] { return std::runtime_error("not a complete 44.1 kHz WAV file: " + path); };
    if (bytes.size() < 12 || id(0) != "RIFF" || id(8) != "WAVE" || u32(4) != bytes.size() - 8)
        throw bad();
    bool format = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::size_t size = u32(at + 4);
        if (id(at) == "fmt ")
            format = size == 16 && u16(at + 8) == 1 && u16(at + 10) == 2 && u32(at + 12) == cdSampleRate && u16(at + 22) == 16;
        if (id(at) == "data") {
            if (!format || at + 8 + size != bytes.size())
                throw bad();
            std::vector<std::int16_t> s(size / 2);
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = static_cast<std::int16_t>(bytes[at + 8 + 2 * i] | bytes[at + 9 + 2 * i] << 8);
            return s;
        }
        at += 8 + size;
    }
    throw bad();
}

// What the drive puts out for these source samples on a channel setting.
inline std::vector<std::int16_t> mixed(std::vector<std::int16_t> s, AudioChannel channel)
{
    mixChannel(s, channel);
    return s;
}

inline std::vector<std::int16_t> slice(const std::vector<std::int16_t>& s, int fromSector, int sectors)
{
    const auto a = s.begin() + static_cast<std::ptrdiff_t>(fromSector) * static_cast<std::ptrdiff_t>(samplesPerSector);
    return {a, a + static_cast<std::ptrdiff_t>(sectors) * static_cast<std::ptrdiff_t>(samplesPerSector)};
}

}  // namespace zemo::test
