#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/quoted.h"
#include "platform/signals_held.h"
#include "platform/sound/sinks.h"

namespace zemo {

namespace {

// The header: RIFF and WAVE, a JUNK chunk that holds the place of the 64-bit
// sizes, the format, and the data chunk's heading. A RIFF file counts its
// bytes in 32 bits: past about six and three-quarter hours of sound the file
// goes on as RF64, the same header with "RF64" in place of "RIFF", a "ds64"
// chunk of the real sizes in place of the JUNK, and 0xFFFFFFFF in the 32-bit
// sizes (EBU Tech 3306, as libsndfile, sox and FFmpeg read it).
constexpr std::int64_t sizesBytes = 28;  // the ds64 chunk's body: three sizes and an empty table
constexpr std::int64_t headerBytes = 12 + (8 + sizesBytes) + (8 + 16) + 8;
constexpr std::int64_t largestRiffData = std::numeric_limits<std::uint32_t>::max() - (headerBytes - 8);
static_assert(headerBytes == 80);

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
void put64(unsigned char*& p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(p, static_cast<std::uint32_t>(v >> 32));
}
void putId(unsigned char*& p, const char (&id)[5])
{
    std::memcpy(p, id, 4);
    p += 4;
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
    // Written whole in one call, so that a reader finds the old header or the new one.
    std::array<unsigned char, headerBytes> h{};
    unsigned char* p = h.data();
    const bool rf64 = bytes_ > largestRiffData;
    constexpr std::uint32_t overflowed = 0xFFFFFFFF;  // the 32-bit size of an RF64 file: see ds64
    constexpr auto rate = static_cast<std::uint32_t>(cdSampleRate);
    putId(p, rf64 ? "RF64" : "RIFF");
    put32(p, rf64 ? overflowed : static_cast<std::uint32_t>(headerBytes - 8 + bytes_));
    putId(p, "WAVE");
    putId(p, rf64 ? "ds64" : "JUNK");
    put32(p, static_cast<std::uint32_t>(sizesBytes));
    if (rf64) {
        put64(p, static_cast<std::uint64_t>(headerBytes - 8 + bytes_));  // the RIFF size
        put64(p, static_cast<std::uint64_t>(bytes_));                    // the data size
        put64(p, static_cast<std::uint64_t>(bytes_ / 4));                // sample pairs
        put32(p, 0);                                                     // no table of other sizes
    } else {
        p += sizesBytes;
    }
    putId(p, "fmt ");
    put32(p, 16);                     // format block size
    put16(p, 1);                      // PCM
    put16(p, 2);                      // channels
    put32(p, rate);                   // sample rate
    put32(p, rate * 4);               // bytes per second
    put16(p, 4);                      // bytes per sample pair
    put16(p, 16);                     // bits per sample
    putId(p, "data");
    put32(p, rf64 ? overflowed : static_cast<std::uint32_t>(bytes_));
    if (writeAt(fd_, h.data(), headerBytes, 0) != headerBytes)
        failed(errno);
}

void WavSink::skipSilence(std::int64_t pairs)
{
    if (broken_ || pairs <= 0)
        return;
    const SignalsHeld held;
    // The hole is made by writing past it: the file's end is never beyond what the header counts.
    bytes_ += pairs * 4;
    constexpr std::array<unsigned char, 4> lastPair{};
    if (writeAt(fd_, lastPair.data(), 4, headerBytes + bytes_ - 4) != 4) {
        const int error = errno;
        bytes_ -= pairs * 4;
        failed(error);
    }
    writeHeader();
}

void WavSink::play(std::span<const std::int16_t> samples)
{
    if (broken_)
        return;
    // The samples first, then the header that counts them: at every moment the
    // header counts no more than the file holds, and a signal that ends the
    // program waits for the header, so that a file left by one counts it all.
    const SignalsHeld held;
    std::array<unsigned char, 16384> out{};
    std::size_t i = 0;
    bool grew = false;
    while (i + 1 < samples.size()) {
        std::int64_t n = 0;
        for (; i + 1 < samples.size() && n + 4 <= static_cast<std::int64_t>(out.size()); i += 2) {
            for (std::size_t k = 0; k < 2; ++k) {
                const auto v = static_cast<std::uint16_t>(samples[i + k]);
                out[static_cast<std::size_t>(n++)] = static_cast<unsigned char>(v & 0xFF);
                out[static_cast<std::size_t>(n++)] = static_cast<unsigned char>(v >> 8);
            }
        }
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
