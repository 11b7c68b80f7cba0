// The devices behind the drive: a drive of the machine's own (as src/app
// hands them over), and an image read the way a drive is ("cdrom:IMAGE"); and
// the names that open them.

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "emulator/cdrom/cdrom.h"
#include "emulator/images/images.h"
#include "emulator/media.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

namespace fs = std::filesystem;

constexpr const char* firstDriveName = "cdrom";
constexpr const char* imagePrefix = "cdrom:";

// libcdio reports on stderr, which is the terminal's: what it says is
// passed to a handler set before (the images keep a complaint), and its
// first warning is kept to say why an image cannot be read.
cdio_log_handler_t earlierHandler = nullptr;
std::mutex complaintLock;
std::string lastComplaint;

void quietLog(cdio_log_level_t level, const char* message)
{
    if (level >= CDIO_LOG_WARN && message) {
        std::lock_guard<std::mutex> held(complaintLock);
        if (lastComplaint.empty()) {
            lastComplaint = message;
            while (!lastComplaint.empty() && (lastComplaint.back() == '\n' || lastComplaint.back() == ' '))
                lastComplaint.pop_back();
        }
    }
    if (earlierHandler && earlierHandler != cdio_default_log_handler)
        earlierHandler(level, message);
}

std::string takeComplaint()
{
    std::lock_guard<std::mutex> held(complaintLock);
    return std::exchange(lastComplaint, std::string());
}

void quietenLibcdio()
{
    static std::once_flag once;
    std::call_once(once, [] { earlierHandler = cdio_log_set_handler(quietLog); });
}

// ------------------------------------------------------------------ an image read as a drive

// Reading a sheet takes libcdio well under a second; one still busy after
// this long is caught in a loop.
constexpr unsigned readSecondsLimit = 10;

// The folder a TOC sheet's data files are named from: libcdio looks for them
// from the working folder.
struct InFolder {
    fs::path back;
    explicit InFolder(const fs::path& folder)
    {
        std::error_code e;
        back = fs::current_path(e);
        fs::current_path(folder, e);
    }
    ~InFolder()
    {
        std::error_code e;
        fs::current_path(back, e);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
};

class ImageCdrom final : public CdromDevice {
public:
    // Throws MachineError naming the image and what is wrong with it.
    explicit ImageCdrom(const std::string& image) : name_(imagePrefix + image)
    {
        // The images' own checks first (libcdio trusts what a sheet says),
        // then libcdio's reading of it, in a child it may only cost.
        files_ = openImageFile(image)->inputFiles();
        std::error_code ec;
        const fs::path whole = fs::absolute(image, ec);
        if (!libcdioSurvives(whole))
            throw MachineError("the disc image " + quotedName(image) + " is malformed (libcdio cannot read it)");
        InFolder inFolder(whole.parent_path());
        takeComplaint();
        handle_ = cdio_open(whole.c_str(), DRIVER_UNKNOWN);
        if (!handle_) {
            const std::string why = takeComplaint();
            throw MachineError("the disc image " + quotedName(image) + " cannot be read by libcdio" +
                               (why.empty() ? "" : " (" + quotedName(why) + ")"));
        }
    }
    ~ImageCdrom() override { cdio_destroy(handle_); }
    ImageCdrom(const ImageCdrom&) = delete;
    ImageCdrom& operator=(const ImageCdrom&) = delete;

    const std::string& name() const override { return name_; }
    std::vector<std::string> files() const override { return files_; }
    Tray tray() override { return out_ ? Tray::open : Tray::disc; }
    // The one handle, opened where the sheet's files are found, serves throughout.
    CdIo_t* openDisc() override { return out_ ? nullptr : handle_; }
    void closeDisc(CdIo_t*) override {}
    bool mediaChanged(CdIo_t*) override { return false; }
    bool eject() override
    {
        out_ = true;
        return true;
    }
    bool closeTray() override
    {
        out_ = false;
        return true;
    }
    bool lockDoor(bool) override { return true; }

private:
    static bool libcdioSurvives(const fs::path& image)
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0)
            return true;  // no child to spare: read it here
        if (child == 0) {
            for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM})
                std::signal(sig, SIG_DFL);
            ::alarm(readSecondsLimit);
            std::error_code e;
            fs::current_path(image.parent_path(), e);
            if (CdIo_t* disc = cdio_open(image.c_str(), DRIVER_UNKNOWN)) {
                (void)readCdromDisc(disc);
                cdio_destroy(disc);
            }
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string name_;
    std::vector<std::string> files_;
    CdIo_t* handle_ = nullptr;
    bool out_ = false;
};

// ------------------------------------------------------------------ the drives open, by name

std::mutex registryLock;
std::map<std::string, std::weak_ptr<CdromDrive>>& registry()
{
    static std::map<std::string, std::weak_ptr<CdromDrive>> drives;
    return drives;
}

std::shared_ptr<CdromDrive> registered(const std::string& name)
{
    const auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second.lock();
}

// A drive with nothing in it: it stands for its tray until a disc comes.
class EmptyTray final : public Media {
public:
    explicit EmptyTray(std::shared_ptr<CdromDrive> drive) : Media(DiscLayout{}), drive_(std::move(drive)) {}
    std::shared_ptr<MediaTray> tray() const override { return drive_; }

private:
    std::shared_ptr<CdromDrive> drive_;
};

std::shared_ptr<const Media> mediumOf(const std::shared_ptr<CdromDrive>& drive)
{
    MediaTray::Holding h = drive->holding();
    if (h.disc)
        return h.disc;
    return std::make_shared<const EmptyTray>(drive);
}

}  // namespace

bool isCdromName(const std::string& name, const CdromDrives* drives)
{
    if (name == firstDriveName || name.rfind(imagePrefix, 0) == 0)
        return true;
    {
        std::lock_guard<std::mutex> held(registryLock);
        if (registered(name))
            return true;
    }
    return drives && drives->isDrive(name);
}

std::shared_ptr<const Media> openCdrom(const std::string& name, const CdromDrives* drives)
{
    quietenLibcdio();
    std::lock_guard<std::mutex> held(registryLock);
    if (std::shared_ptr<CdromDrive> drive = name.rfind(imagePrefix, 0) == 0 ? nullptr : registered(name))
        return mediumOf(drive);
    std::error_code ec;
    std::string key;
    std::unique_ptr<CdromDevice> device;
    if (name.rfind(imagePrefix, 0) == 0) {
        const std::string image = name.substr(std::strlen(imagePrefix));
        key = imagePrefix + fs::absolute(image, ec).lexically_normal().string();
        if (std::shared_ptr<CdromDrive> drive = registered(key)) {
            // An image has no hand to put it back: opened again, its tray
            // shuts on it, as a drive's load does.
            drive->close();
            drive->settle();
            return mediumOf(drive);
        }
        device = std::make_unique<ImageCdrom>(image);
    } else {
        std::string error = noCdromDrive;
        const std::string path = name != firstDriveName ? name : drives ? drives->firstDrive(error) : "";
        if (path.empty())
            throw MachineError(error);
        const fs::path real = fs::canonical(path, ec);
        key = ec ? path : real.string();
        if (std::shared_ptr<CdromDrive> drive = registered(key))
            return mediumOf(drive);
        device = drives ? drives->open(path, error) : nullptr;
        if (!device)
            throw MachineError(error);
    }
    std::shared_ptr<CdromDrive> drive = CdromDrive::start(std::move(device));
    registry()[key] = drive;
    return mediumOf(drive);
}

std::shared_ptr<CdromDrive> standCdrom(const std::string& name, std::unique_ptr<CdromDevice> device)
{
    quietenLibcdio();
    std::shared_ptr<CdromDrive> drive = CdromDrive::start(std::move(device));
    std::lock_guard<std::mutex> held(registryLock);
    registry()[name] = drive;
    return drive;
}

}  // namespace zemo
