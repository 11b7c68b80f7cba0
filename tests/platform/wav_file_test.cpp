// A recording longer than a RIFF file can count (4 GB, six and three-quarter
// hours) goes on as RF64, which libsndfile and sox read back; the file is
// valid at every moment, to a reader that looks while it grows and after the
// writer is killed. The hours before the limit are a hole in the file
// (silence that takes no room), so the test writes only the last seconds.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "emulator/images_test.h"
#include "platform/quiet_thread.h"
#include "platform/sound.h"
#include "platform/sound/sinks.h"

namespace zemo {
namespace {

using test::TempDir;

// The most sample data a RIFF file can count: its 32-bit size less the header's 72 bytes.
constexpr std::int64_t riffLimitPairs = (0xFFFFFFFFLL - 72) / 4;

// The sample pair k of the recording after the silence: recognisable anywhere.
std::array<std::int16_t, 2> pairAt(std::int64_t k)
{
    const auto v = static_cast<std::int16_t>(k % 30011 - 15000);
    return {v, static_cast<std::int16_t>(-v)};
}
std::vector<std::int16_t> piece(std::int64_t from, std::int64_t pairs)
{
    std::vector<std::int16_t> s;
    for (std::int64_t k = from; k < from + pairs; ++k)
        for (const std::int16_t v : pairAt(k))
            s.push_back(v);
    return s;
}

// What a reader finds in the file as it stands: "" when its header (RIFF, or
// RF64 with its ds64 chunk first) agrees with itself and counts no more than
// the file holds, with the pairs it counts in `pairs`; else what is wrong.
std::string look(const std::string& path, std::int64_t& pairs)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "cannot open it";
    std::array<unsigned char, 512> h{};
    const ssize_t got = pread(fd, h.data(), h.size(), 0);
    struct stat st{};
    fstat(fd, &st);  // after the header: the file only grows
    close(fd);
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint64_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16) | static_cast<std::uint64_t>(h[at + 3]) << 24;
    };
    const auto u64 = [&](std::size_t at) { return u32(at) | u32(at + 4) << 32; };
    const auto id = [&](std::size_t at) { return std::string(h.begin() + static_cast<long>(at), h.begin() + static_cast<long>(at) + 4); };
    if (got < 12)
        return "no whole header";
    const bool rf64 = id(0) == "RF64";
    if ((id(0) != "RIFF" && !rf64) || id(8) != "WAVE")
        return "neither a RIFF nor an RF64 file";
    std::uint64_t riff = u32(4), data = 0;
    bool format = false;
    for (std::size_t at = 12;; at += 8 + u32(at + 4)) {
        if (at + 8 > static_cast<std::size_t>(got))
            return "no whole header";
        if (rf64 && at == 12) {
            if (id(at) != "ds64" || u32(4) != 0xFFFFFFFF || at + 36 > static_cast<std::size_t>(got))
                return "an RF64 file without its ds64 chunk first";
            riff = u64(at + 8);
            data = u64(at + 16);
            if (u64(at + 24) != data / 4)
                return "the ds64 chunk's count of pairs is not its data's";
        }
        if (id(at) == "fmt ")
            format = u32(at + 4) == 16 && u32(at + 12) == cdSampleRate && (u32(at + 8) & 0xFFFF) == 1;
        if (id(at) == "data") {
            if (!format)
                return "no 44.1 kHz PCM format before the data";
            if (!rf64)
                data = u32(at + 4);
            else if (u32(at + 4) != 0xFFFFFFFF)
                return "an RF64 data chunk with a 32-bit size";
            if (riff != data + at)
                return "the RIFF size does not agree with the data's";
            if (at + 8 + data > static_cast<std::uint64_t>(st.st_size))
                return "the header counts more than the file holds";
            pairs = static_cast<std::int64_t>(data / 4);
            return "";
        }
    }
}

// libsndfile's reading: the pairs it counts, and the last `check` of them,
// which must be those of the recording.
std::string readBack(const std::string& path, std::int64_t silentPairs, std::int64_t& frames, int& format)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return std::string("libsndfile cannot read it: ") + sf_strerror(nullptr);
    frames = info.frames;
    format = info.format & SF_FORMAT_TYPEMASK;
    std::string bad;
    const std::int64_t check = std::min<std::int64_t>(frames - silentPairs, cdSampleRate);
    if (info.channels != 2 || info.samplerate != cdSampleRate)
        bad = "not 44.1 kHz stereo";
    else if (check > 0 && sf_seek(f, frames - check, SEEK_SET) == frames - check) {
        std::vector<std::int16_t> got(static_cast<std::size_t>(check) * 2);
        if (sf_readf_short(f, got.data(), check) != check)
            bad = "its last pairs cannot be read";
        else if (got != piece(frames - check - silentPairs, check))
            bad = "its last pairs are not those recorded";
    }
    sf_close(f);
    return bad;
}

// What soxi (sox) says of the file's header: its channels, rate, bits and
// samples, as "2 44100 16-bit 1073874105". The file comes through a pipe:
// given the file itself, sox reads the header the same, and then looks for
// comments after the data from a place it counts in 32 bits, walking
// gigabytes of silence a few bytes at a time.
std::string soxi(const std::string& path)
{
    std::string out;
    if (FILE* p = popen(("cat '" + path + "' | soxi - 2>&1").c_str(), "r")) {
        std::array<char, 256> line{};
        while (fgets(line.data(), line.size(), p))
            out += line.data();
        pclose(p);
    }
    const auto field = [&](const std::string& name) {
        const auto at = out.find(name);
        if (at == std::string::npos)
            return std::string("(no ") + name + ")";
        const auto from = out.find(": ", at) + 2;
        return out.substr(from, out.find('\n', from) - from);
    };
    const std::string duration = field("Duration");
    const auto equals = duration.find("= ");
    const std::string samples =
        equals == std::string::npos ? duration : duration.substr(equals + 2, duration.find(' ', equals + 2) - equals - 2);
    return field("Channels") + " " + field("Sample Rate") + " " + field("Precision") + " " + samples;
}

bool haveSox() { return std::system("command -v soxi >/dev/null 2>&1") == 0; }

TEST(WavFile, ARecordingPastFourGigabytesGoesOnAsRf64ThatLibsndfileAndSoxRead)
{
    ASSERT_TRUE(haveSox()) << "sox is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    const std::string path = dir.file("long.wav");
    const std::int64_t silent = riffLimitPairs - 2 * cdSampleRate;  // two seconds short of the limit
    std::string error;
    auto sink = WavSink::open(path, error);
    ASSERT_TRUE(sink) << error;
    sink->skipSilence(silent);
    // Five seconds in pieces of a tenth: the limit passed in the third second.
    std::int64_t written = 0;
    bool sawRiff = false, sawRf64 = false;
    for (int i = 0; i < 50; ++i) {
        const auto samples = piece(written, 4410);
        sink->play(samples);
        written += 4410;
        std::int64_t counted = -1;
        ASSERT_EQ(look(path, counted), "") << "after piece " << i;
        EXPECT_EQ(counted, silent + written);
        std::int64_t frames = 0;
        int format = 0;
        ASSERT_EQ(readBack(path, silent, frames, format), "") << "after piece " << i;
        EXPECT_EQ(frames, silent + written);
        (format == SF_FORMAT_RF64 ? sawRf64 : sawRiff) = true;
        EXPECT_EQ(format == SF_FORMAT_RF64, silent + written > riffLimitPairs) << "after piece " << i;
    }
    EXPECT_TRUE(sawRiff && sawRf64);
    sink.reset();
    EXPECT_EQ(soxi(path), "2 44100 16-bit " + std::to_string(silent + written));
}

// Stops a child for as long as it lives, and lets it go on.
struct Paused {
    explicit Paused(pid_t child) : child(child)
    {
        int status = 0;
        if (kill(child, SIGSTOP) == 0)
            waitpid(child, &status, WUNTRACED);
    }
    ~Paused() { kill(child, SIGCONT); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    pid_t child;
};

TEST(WavFile, AFileGrowingPastFourGigabytesIsValidAtEveryLookAndAfterAKill)
{
    ASSERT_TRUE(haveSox()) << "sox is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    const std::string path = dir.file("growing.wav");
    const std::int64_t silent = riffLimitPairs - 2 * cdSampleRate;
    const pid_t writer = fork();
    if (writer == 0) {
        // Writes on in pieces of 10 ms until it is killed.
        std::string error;
        auto sink = WavSink::open(path, error);
        if (!sink)
            _exit(2);
        sink->skipSilence(silent);
        for (std::int64_t written = 0;; written += 441) {
            sink->play(piece(written, 441));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ASSERT_GT(writer, 0);
    // Looks as it grows, until it has grown a second past the limit.
    int looks = 0, riffLooks = 0, rf64Looks = 0;
    std::string bad;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool made = false;
    while (bad.empty() && std::chrono::steady_clock::now() < until) {
        // The writer is stopped while the reader looks: the file as it stands
        // between two of its calls, as a kill leaves it. (A read made during a
        // write may see half of the write, whatever the writer does.)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // it writes meanwhile
        const Paused paused(writer);
        std::int64_t counted = -1;
        const std::string wrong = look(path, counted);
        if (!made && (wrong == "cannot open it" || wrong == "no whole header"))
            continue;  // not made yet
        made = true;
        if (!wrong.empty()) {
            bad = wrong;
            break;
        }
        ++looks;
        (counted > riffLimitPairs ? rf64Looks : riffLooks) += 1;
        if (looks % 16 == 0) {
            std::int64_t frames = 0;
            int format = 0;
            bad = readBack(path, silent, frames, format);
            if (bad.empty() && frames < counted)
                bad = "libsndfile counts fewer pairs than the header";
        }
        if (counted > riffLimitPairs + cdSampleRate && rf64Looks > 10)
            break;
    }
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(bad, "") << "after " << looks << " looks";
    EXPECT_GT(riffLooks, 10);
    EXPECT_GT(rf64Looks, 10);

    // Killed between any two calls: what the header counts is there, and read back.
    std::int64_t counted = -1;
    ASSERT_EQ(look(path, counted), "");
    EXPECT_GT(counted, riffLimitPairs);
    std::int64_t frames = 0;
    int format = 0;
    EXPECT_EQ(readBack(path, silent, frames, format), "");
    EXPECT_EQ(format, SF_FORMAT_RF64);
    EXPECT_EQ(frames, counted);
    EXPECT_EQ(soxi(path), "2 44100 16-bit " + std::to_string(counted));
}

}  // namespace
}  // namespace zemo

namespace zemo {
namespace {

// A signal that ends the program while the samples go in waits for the header
// that counts them: the file it leaves is whole, not samples the header leaves out.
TEST(WavFile, ASignalThatEndsTheWriterLeavesAFileThatCountsAllItHolds)
{
    TempDir dir;
    const std::string path = dir.file("ended.wav");
    const std::int64_t pairs = 60 * cdSampleRate;  // many writes: the signal comes among them
    const pid_t writer = fork();
    if (writer == 0) {
        std::string error;
        auto sink = WavSink::open(path, error);
        if (!sink)
            _exit(2);
        const std::vector<std::int16_t> samples = piece(0, pairs);
        // Sent from a thread that takes no signal, as the program's others:
        // the writer's thread is the one to take it.
        quietThread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            kill(getpid(), SIGTERM);
        }).detach();
        for (;;)
            sink->play(samples);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::int16_t> samples;
    ASSERT_NO_THROW(samples = test::readWav(path)) << "the header counts every sample the file holds";
    EXPECT_EQ(samples.size() % (2 * static_cast<std::size_t>(pairs)), 0u) << "whole plays only";
    for (std::size_t k = 0; k < samples.size() / 2; k += 4099) {
        const auto want = pairAt(static_cast<std::int64_t>(k) % pairs);
        ASSERT_EQ(samples[2 * k], want[0]) << "pair " << k;
        ASSERT_EQ(samples[2 * k + 1], want[1]) << "pair " << k;
    }
}

}  // namespace
}  // namespace zemo
