#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/quoted.h"
#include "platform/sound/sinks.h"

namespace zemo {

namespace {

// A RIFF file counts its bytes in 32 bits; past that the file stops growing
// (about six and three-quarter hours of sound) rather than wrap its sizes.
constexpr std::int64_t largestData = std::numeric_limits<std::uint32_t>::max() - 36;
constexpr std::int64_t headerBytes = 44;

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

// Writes all of `size` bytes at `offset`; the bytes written, and errno set when short.
std::int64_t writeAt(int fd, const unsigned char* data, std::int64_t size, std::int64_t offset)
{
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

}  // namespace

std::unique_ptr<WavSink> WavSink::open(const std::string& path, std::string& error)
{
    // A FIFO that no one reads is refused rather than waited on.
    std::string why;
    const int fd = openForWriting(path, why);
    if (fd < 0) {
        error = "cannot write the audio file " + quotedName(path) + ": " + why;
        return nullptr;
    }
    auto sink = std::make_unique<WavSink>(Made{}, path, fd);
    try {
        sink->writeHeader();
    } catch (const OutputFailed& e) {
        error = e.sentence;
        return nullptr;
    }
    return sink;
}

WavSink::~WavSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WavSink::failed(int error)
{
    broken_ = true;
    throw OutputFailed{"cannot write the audio file " + quotedName(path_) + ": " + causeOf(error)};
}

void WavSink::writeHeader()
{
    std::array<unsigned char, headerBytes> h{};
    unsigned char* p = h.data();
    const auto data = static_cast<std::uint32_t>(bytes_);
    constexpr auto rate = static_cast<std::uint32_t>(cdSampleRate);
    std::memcpy(p, "RIFF", 4);
    p += 4;
    put32(p, 36 + data);
    std::memcpy(p, "WAVEfmt ", 8);
    p += 8;
    put32(p, 16);                     // format block size
    put16(p, 1);                      // PCM
    put16(p, 2);                      // channels
    put32(p, rate);                   // sample rate
    put32(p, rate * 4);               // bytes per second
    put16(p, 4);                      // bytes per sample pair
    put16(p, 16);                     // bits per sample
    std::memcpy(p, "data", 4);
    p += 4;
    put32(p, data);
    if (writeAt(fd_, h.data(), headerBytes, 0) != headerBytes)
        failed(errno);
}

void WavSink::play(std::span<const std::int16_t> samples)
{
    if (broken_)
        return;
    // The samples first, then the header that counts them: at every moment the
    // header counts no more than the file holds.
    std::array<unsigned char, 16384> out{};
    std::size_t i = 0;
    bool grew = false;
    while (i < samples.size() && bytes_ + 4 <= largestData) {
        std::int64_t n = 0;
        for (; i + 1 < samples.size() && n + 4 <= static_cast<std::int64_t>(out.size()) && bytes_ + n + 4 <= largestData;
             i += 2) {
            for (std::size_t k = 0; k < 2; ++k) {
                const auto v = static_cast<std::uint16_t>(samples[i + k]);
                out[static_cast<std::size_t>(n++)] = static_cast<unsigned char>(v & 0xFF);
                out[static_cast<std::size_t>(n++)] = static_cast<unsigned char>(v >> 8);
            }
        }
        if (n == 0)
            break;
        const std::int64_t done = writeAt(fd_, out.data(), n, headerBytes + bytes_);
        if (done != n) {
            const int error = errno;
            // What did go in counts, to the last whole sample pair.
            bytes_ += done / 4 * 4;
            writeHeader();
            failed(error);
        }
        bytes_ += n;
        grew = true;
    }
    if (grew)
        writeHeader();
}

}  // namespace zemo
