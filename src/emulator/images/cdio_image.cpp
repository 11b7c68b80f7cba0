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
#include <sys/wait.h>
#include <unistd.h>

#include "emulator/images/images.h"
#include "emulator/images/sources.h"
#include "emulator/machine.h"

namespace zemo {

namespace {

// What libcdio cannot be given of a TOC sheet, or "": it divides by the
// sector size of a TRACK's mode, so a TRACK without one (the line ends, or a
// comment follows) would stop the program, and so would the three modes
// whose size it takes as 0; and it writes past its own track table from the
// 101st TRACK on.
std::string tocSheetFault(const std::filesystem::path& sheet)
{
    std::ifstream in(sheet, std::ios::binary);
    std::string line;
    int tracks = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find("//")));
        std::string word;
        while (words >> word) {
            if (word != "TRACK")
                continue;
            if (!(words >> word) || word == "MODE2" || word == "MODE2_FORM1" || word == "MODE2_FORM2")
                return "a TRACK without its mode, or of a mode libcdio cannot read";
            if (++tracks > 99)
                return "more than 99 tracks";
        }
    }
    return "";
}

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
    CdioMedia(DiscLayout layout, CdIo_t* cdio) : Media(std::move(layout)), cdio_(cdio) {}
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

std::shared_ptr<const Media> readCdioImage(const std::string& path);

void ignoreComplaint(cdio_log_level_t, const char*) {}

// Reading a sheet takes libcdio well under a second; one still busy after
// this long is caught in a loop.
constexpr unsigned readSecondsLimit = 10;

// libcdio trusts the sizes and counts inside a TOC sheet or a Nero image and
// can fault or hang on a crafted one: the image is read first in a child
// process, so that such a fault costs only the child.
bool libcdioSurvives(const std::string& path)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing reads a Nero image here, so that a fault of libcdio's that the
    // check of its chunks misses is found rather than hidden in a child. A
    // TOC sheet it reads in the child as the player does: libcdio's sheet
    // parser has faults of its own beyond what a check can foresee.
    if (std::filesystem::path(path).extension() == ".nrg")
        return true;
#endif
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return true;  // no child to spare: read it here
    if (child == 0) {
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        std::signal(SIGALRM, SIG_DFL);
        ::alarm(readSecondsLimit);
        cdio_log_set_handler(ignoreComplaint);
        try {
            readCdioImage(path);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::shared_ptr<const Media> openCdioImage(const std::string& path)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { cdio_log_set_handler(keepComplaint); });
    if (!libcdioSurvives(path))
        throw MachineError("the disc image \"" + path + "\" is malformed (libcdio cannot read it)");
    return readCdioImage(path);
}

namespace {

std::shared_ptr<const Media> readCdioImage(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw MachineError("cannot read the disc image \"" + path + "\": no such file");
    const std::string ext = std::filesystem::path(path).extension().string();
    const bool nero = ext.size() == 4 && (ext[1] | 0x20) == 'n' && (ext[2] | 0x20) == 'r' && (ext[3] | 0x20) == 'g';
    takeComplaint();
    // A TOC sheet names its data files relative to itself, and libcdio looks
    // for them from the working folder: the sheet is opened from its own
    // folder, and every data file is read once (below) before going back, so
    // that libcdio holds them open.
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    struct InFolder {
        std::filesystem::path back;
        explicit InFolder(const std::filesystem::path& folder)
        {
            std::error_code e;
            back = std::filesystem::current_path(e);
            std::filesystem::current_path(folder, e);
        }
        ~InFolder()
        {
            std::error_code e;
            std::filesystem::current_path(back, e);
        }
        InFolder(const InFolder&) = delete;
        InFolder& operator=(const InFolder&) = delete;
    } inFolder(whole.parent_path());
    if (nero && !neroChunksInside(whole))
        throw MachineError("the disc image \"" + path + "\" is malformed (its chunks lie past its end)");
    if (const std::string fault = nero ? "" : tocSheetFault(whole); !fault.empty())
        throw MachineError("the disc image \"" + path + "\" is malformed (" + fault + ")");
    CdIo_t* cdio = nero ? cdio_open_nrg(whole.c_str()) : cdio_open_cdrdao(whole.c_str());
    if (!cdio) {
        const std::string why = takeComplaint();
        throw MachineError("the disc image \"" + path + "\" is malformed" + (why.empty() ? "" : " (" + why + ")"));
    }
    std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> owner(cdio, cdio_destroy);

    DiscLayout layout;
    const int first = cdio_get_first_track_num(cdio);
    const int count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count < 1 || first < 1 || first + count > 100)
        throw MachineError("the disc image \"" + path + "\" has no readable tracks");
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
        t.control = static_cast<std::uint8_t>((audio ? 0 : 0x4) |
                                              (cdio_get_track_preemphasis(cdio, number) == CDIO_TRACK_FLAG_TRUE ? 0x1 : 0) |
                                              (cdio_get_track_copy_permit(cdio, number) == CDIO_TRACK_FLAG_TRUE ? 0x2 : 0));
        layout.tracks.push_back(t);
    }
    layout.leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK) + standardPregap;
    checkLayout(layout, path);

    // The data files must hold every sector the sheet gives the tracks.
    std::array<unsigned char, samplesPerSector * 2> probe{};
    for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
        const std::int32_t end = i + 1 < layout.tracks.size() ? layout.tracks[i + 1].indexZero : layout.leadOut;
        for (const std::int32_t f : {layout.tracks[i].start, end - 1}) {
            if (layout.tracks[i].audio() && cdio_read_audio_sector(cdio, probe.data(), f - standardPregap) != DRIVER_OP_SUCCESS)
                throw MachineError("the disc image \"" + path + "\" gives track " +
                                   std::to_string(layout.tracks[i].number) + " sectors its data file does not hold (" +
                                   msfText(f) + ")");
        }
    }
    takeComplaint();
    auto media = std::make_shared<CdioMedia>(std::move(layout), owner.release());
    media->setInputFiles({path});
    return media;
}

}  // namespace

std::shared_ptr<const Media> openImageFile(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".cue")
        return openCueSheet(path);
    if (ext == ".toc" || ext == ".nrg")
        return openCdioImage(path);
    throw MachineError("the disc \"" + path + "\" is neither an image (.cue, .toc, .nrg) nor a list of track lengths");
}

}  // namespace zemo
