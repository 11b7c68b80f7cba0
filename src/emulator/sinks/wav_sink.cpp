#include <cerrno>
#include <cstring>
#include <limits>

#include "emulator/machine.h"
#include "emulator/sinks/sinks.h"

namespace zemo {

namespace {

// A RIFF file counts its bytes in 32 bits; past that the file stops growing
// (about six and three-quarter hours of sound) rather than wrap its sizes.
constexpr std::int64_t largestData = std::numeric_limits<std::uint32_t>::max() - 36;

void put16(unsigned char*& p, std::uint32_t v)
{
    *p++ = static_cast<unsigned char>(v & 0xFF);
    *p++ = static_cast<unsigned char>((v >> 8) & 0xFF);
}
void put32(unsigned char*& p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

}  // namespace

WavSink::WavSink(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        throw MachineError("cannot write the audio file \"" + path + "\": " + std::strerror(errno));
    writeHeader();
}

WavSink::~WavSink()
{
    writeHeader();
    std::fclose(file_);
}

void WavSink::writeHeader()
{
    std::array<unsigned char, 44> h{};
    unsigned char* p = h.data();
    const auto data = static_cast<std::uint32_t>(bytes_);
    std::memcpy(p, "RIFF", 4);
    p += 4;
    put32(p, 36 + data);
    std::memcpy(p, "WAVEfmt ", 8);
    p += 8;
    put32(p, 16);          // format block size
    put16(p, 1);           // PCM
    put16(p, 2);           // channels
    put32(p, 44100);       // sample rate
    put32(p, 44100 * 4);   // bytes per second
    put16(p, 4);           // bytes per sample pair
    put16(p, 16);          // bits per sample
    std::memcpy(p, "data", 4);
    p += 4;
    put32(p, data);
    const long at = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_);
    std::fseek(file_, at > 44 ? at : 44, SEEK_SET);
}

void WavSink::play(std::span<const std::int16_t> samples)
{
    std::array<unsigned char, 4096> out{};
    std::size_t i = 0;
    while (i < samples.size() && bytes_ + 2 <= largestData) {
        std::size_t n = 0;
        for (; i < samples.size() && n + 2 <= out.size() && bytes_ + static_cast<std::int64_t>(n) + 2 <= largestData;
             ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            out[n++] = static_cast<unsigned char>(v & 0xFF);
            out[n++] = static_cast<unsigned char>(v >> 8);
        }
        bytes_ += static_cast<std::int64_t>(std::fwrite(out.data(), 1, n, file_));
    }
}

}  // namespace zemo
