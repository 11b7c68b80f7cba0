#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/media.h"
#include "platform/quoted.h"

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
#endif

namespace zemo {

namespace {

// libcdio reads a Nero image's chunks from the offset in its last bytes; an
// offset past the end made it ask for an allocation of nearly 2^64 bytes, and
// a chunk whose length runs past the end sent it round its chunks for ever.
// The chunks, each a name and a length, must lie between that offset and the
// footer and end with "END!"; a file too short for a footer is refused too.
bool neroChunksInside(const std::filesystem::path& image)
{
    std::ifstream in(image, std::ios::binary | std::ios::ate);
    std::array<unsigned char, 12> tail{};
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    // Too short for either footer: libcdio read one from before the file's start.
    if (size < static_cast<std::streamoff>(tail.size()))
        return false;
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    const auto bigEndian = [](const unsigned char* bytes, std::size_t count) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < count; ++i)
            v = v << 8 | bytes[i];
        return v;
    };
    const auto bytes = static_cast<std::uint64_t>(size);
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // where the footer begins
    if (std::memcmp(tail.data(), "NER5", 4) == 0) {
        start = bigEndian(tail.data() + 4, 8);
        end = bytes - 12;
    } else if (std::memcmp(tail.data() + 4, "NERO", 4) == 0) {
        start = bigEndian(tail.data() + 8, 4);
        end = bytes - 8;
    } else {
        return true;  // no footer: libcdio refuses it itself
    }
    if (start > end)
        return false;
    std::array<unsigned char, 8> chunk{};
    for (std::uint64_t at = start; end - at >= chunk.size();) {
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())))
            return false;
        if (std::memcmp(chunk.data(), "END!", 4) == 0)
            return true;
        const std::uint64_t length = bigEndian(chunk.data() + 4, 4);
        if (length > end - at - chunk.size())
            return false;
        at += chunk.size() + length;
    }
    return false;
}

// libcdio reports on stderr through its log; the machine gives one line of its
// own, so the library's last complaint is kept to name the cause.
std::mutex logLock;
std::string lastComplaint;

void keepComplaint(cdio_log_level_t level, const char* message)
{
    if (level >= CDIO_LOG_WARN && message) {
        std::lock_guard<std::mutex> lock(logLock);
        lastComplaint = message;
        while (!lastComplaint.empty() && (lastComplaint.back() == '\n' || lastComplaint.back() == ' '))
            lastComplaint.pop_back();
    }
}

std::string takeComplaint()
{
    std::lock_guard<std::mutex> lock(logLock);
    std::string c = std::move(lastComplaint);
    lastComplaint.clear();
    return c;
}

class CdioMedia final : public Media {
public:
    CdioMedia(DiscLayout layout, DiscNames names, CdIo_t* cdio) : Media(std::move(layout), std::move(names)), cdio_(cdio) {}
    ~CdioMedia() override { cdio_destroy(cdio_); }
    CdioMedia(const CdioMedia&) = delete;
    CdioMedia& operator=(const CdioMedia&) = delete;

    bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        const DiscTrack& t = layout().trackAt(f);
        if (!t.audio() || f < standardPregap || f >= layout().leadOut)
            return Media::readAudio(f, samples);
        // The image's bytes are little-endian samples, as the drive reads them.
        std::array<unsigned char, samplesPerSector * 2> raw{};
        if (cdio_read_audio_sector(cdio_, raw.data(), f - standardPregap) != DRIVER_OP_SUCCESS)
            return Media::readAudio(f, samples);
        for (std::size_t i = 0; i < samplesPerSector; ++i)
            samples[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
        return true;
    }

private:
    CdIo_t* cdio_;
};

std::shared_ptr<const Media> readNeroImage(const std::string& path);

void ignoreComplaint(cdio_log_level_t, const char*) {}

// Reading an image takes libcdio well under a second; one still busy after
// this long is caught in a loop. The parent gives the child a little more
// before it stops it, whatever became of the child's own alarm.
constexpr unsigned readSecondsLimit = 10;
constexpr int waitMillisLimit = (readSecondsLimit + 2) * 1000;

// Waits up to the limit for the child to end; false when it did not.
bool waitForChild(pid_t child, int& status)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int left = waitMillisLimit;
        const auto begun = std::chrono::steady_clock::now();
        while (::poll(&p, 1, left) < 0 && errno == EINTR) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
            left = std::max(0, waitMillisLimit - static_cast<int>(spent.count()));
        }
        ::close(pidfd);
    } else {
        // No pidfd (an old kernel): look every 10 ms.
        for (int spent = 0; spent < waitMillisLimit; spent += 10) {
            if (::waitpid(child, &status, WNOHANG) == child)
                return true;
            ::usleep(10'000);
        }
    }
    pid_t got = 0;
    while ((got = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return got == child;
}

// libcdio trusts the sizes and counts inside a Nero image and can fault or
// hang on a crafted one: the image is read first in a child process, so
// that such a fault costs only the child, and says nothing to the user.
bool libcdioSurvives(const std::string& path)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return true;  // no child to spare: read it here
    if (child == 0) {
        // Whatever the parent blocked or caught, the child ends on its faults and its alarm.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM, SIGTERM})
            std::signal(sig, SIG_DFL);
        // Its output is its own: neither the C library's word on a fault nor
        // libcdio's on a chunk it dislikes is for the user.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        // The fuzzer's own word on a death would keep the child's fault as a
        // finding of its parent's; what the child meets is the child's.
        if (__sanitizer_set_death_callback)
            __sanitizer_set_death_callback(nullptr);
#endif
        ::alarm(readSecondsLimit);
        cdio_log_set_handler(ignoreComplaint);
        try {
            readNeroImage(path);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    if (!waitForChild(child, status)) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::shared_ptr<const Media> openNeroImage(const std::string& path)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { cdio_log_set_handler(keepComplaint); });
    checkRegularFile(path, "the disc image");
    if (!libcdioSurvives(path))
        throw MachineError("the disc image " + quotedName(path) + " is malformed (libcdio cannot read it)");
    return readNeroImage(path);
}

namespace {

std::string cdText(const cdtext_t* text, cdtext_field_t field, track_t track)
{
    const char* value = text ? cdtext_get_const(text, field, track) : nullptr;
    return value ? nameText(value) : std::string();
}

std::shared_ptr<const Media> readNeroImage(const std::string& path)
{
    std::error_code ec;
    takeComplaint();
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    if (!neroChunksInside(whole))
        throw MachineError("the disc image " + quotedName(path) + " is malformed (its chunks lie past its end)");
    CdIo_t* cdio = cdio_open_nrg(whole.c_str());
    if (!cdio) {
        const std::string why = takeComplaint();
        throw MachineError("the disc image " + quotedName(path) + " is malformed" +
                           (why.empty() ? "" : " (" + nameText(why) + ")"));
    }
    std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> owner(cdio, cdio_destroy);

    DiscLayout layout;
    DiscNames names;
    const cdtext_t* text = cdio_get_cdtext(cdio);
    names.title = cdText(text, CDTEXT_FIELD_TITLE, 0);
    names.performer = cdText(text, CDTEXT_FIELD_PERFORMER, 0);
    if (char* mcn = cdio_get_mcn(cdio)) {
        const std::string catalogue(mcn);
        cdio_free(mcn);
        if (catalogue.size() == 13 && std::all_of(catalogue.begin(), catalogue.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.catalogue = catalogue;
    }
    const int first = cdio_get_first_track_num(cdio);
    const int count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count < 1 || first < 1 || first + count > 100)
        throw MachineError("the disc image " + quotedName(path) + " has no readable tracks");
    for (int n = first; n < first + count; ++n) {
        const auto number = static_cast<track_t>(n);
        DiscTrack t;
        t.number = n;
        t.start = cdio_get_track_lsn(cdio, number) + standardPregap;
        const lsn_t pregap = cdio_get_track_pregap_lsn(cdio, number);
        t.indexZero = pregap == CDIO_INVALID_LSN || pregap + standardPregap > t.start ? t.start : pregap + standardPregap;
        if (layout.tracks.empty())
            t.indexZero = 0;
        const bool audio = cdio_get_track_format(cdio, number) == TRACK_FORMAT_AUDIO;
        t.control = static_cast<std::uint8_t>((cdio_get_track_channels(cdio, number) == 4 ? 0x8 : 0) | (audio ? 0 : 0x4) |
                                              (cdio_get_track_preemphasis(cdio, number) == CDIO_TRACK_FLAG_TRUE ? 0x1 : 0) |
                                              (cdio_get_track_copy_permit(cdio, number) == CDIO_TRACK_FLAG_TRUE ? 0x2 : 0));
        layout.tracks.push_back(t);
        TrackNames tn;
        tn.number = n;
        tn.title = cdText(text, CDTEXT_FIELD_TITLE, number);
        tn.performer = cdText(text, CDTEXT_FIELD_PERFORMER, number);
        if (!tn.title.empty() || !tn.performer.empty())
            names.tracks.push_back(tn);
    }
    layout.leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK) + standardPregap;
    checkLayout(layout, path);

    // The image must hold every sector it gives the tracks.
    std::array<unsigned char, samplesPerSector * 2> probe{};
    for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
        const std::int32_t end = i + 1 < layout.tracks.size() ? layout.tracks[i + 1].indexZero : layout.leadOut;
        for (const std::int32_t f : {layout.tracks[i].start, end - 1}) {
            if (layout.tracks[i].audio() && cdio_read_audio_sector(cdio, probe.data(), f - standardPregap) != DRIVER_OP_SUCCESS)
                throw MachineError("the disc image " + quotedName(path) + " gives track " +
                                   std::to_string(layout.tracks[i].number) + " sectors it does not hold (" +
                                   msfText(f) + ")");
        }
    }
    takeComplaint();
    auto media = std::make_shared<CdioMedia>(std::move(layout), std::move(names), owner.release());
    media->setInputFiles({path});
    return media;
}

}  // namespace

}  // namespace zemo
