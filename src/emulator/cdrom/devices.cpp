// The devices behind the drive: a Linux CD drive (the CD-ROM ioctls and
// libcdio's own device calls), and an image read the way a drive is
// ("cdrom:IMAGE"); and the names that open them.

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "emulator/machine.h"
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

bool isBlockDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// ------------------------------------------------------------------ a Linux CD drive

class LinuxCdrom final : public CdromDevice {
public:
    // Throws MachineError naming the device and why it cannot be had.
    explicit LinuxCdrom(std::string path) : path_(std::move(path))
    {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0)
            throw MachineError("cannot open the CD drive " + quotedName(path_) + ": " + std::strerror(errno));
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM)
                throw MachineError("cannot open the CD drive " + quotedName(path_) + ": permission denied (" +
                                   groupAdvice(st) + ")");
            if (error == EBUSY)
                throw busy();
            throw MachineError("cannot open the CD drive " + quotedName(path_) + ": " + std::strerror(error));
        }
        if (::ioctl(fd_, CDROM_GET_CAPABILITY, 0) < 0) {
            ::close(fd_);
            throw MachineError(quotedName(path_) + " is not a CD drive");
        }
        // Another program that holds the drive for itself, or a disc in it
        // that is mounted.
        const int exclusive = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (exclusive < 0 && errno == EBUSY) {
            ::close(fd_);
            throw busy();
        }
        if (exclusive >= 0)
            ::close(exclusive);
    }
    ~LinuxCdrom() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LinuxCdrom(const LinuxCdrom&) = delete;
    LinuxCdrom& operator=(const LinuxCdrom&) = delete;

    const std::string& name() const override { return path_; }

    Tray tray() override
    {
        if (fd_ < 0)
            reopen();
        // A drive gone (unplugged) is empty.
        if (fd_ < 0)
            return Tray::empty;
        const int status = ::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        if (status < 0 && (errno == ENODEV || errno == ENXIO || errno == EIO)) {
            closeOwn();
            return Tray::empty;
        }
        switch (status) {
        case CDS_NO_DISC: return Tray::empty;
        case CDS_TRAY_OPEN: return Tray::open;
        case CDS_DRIVE_NOT_READY: return Tray::notReady;
        default: return Tray::disc;  // it does not say: its table of contents will
        }
    }
    CdIo_t* openDisc() override { return cdio_open(path_.c_str(), DRIVER_LINUX); }
    void closeDisc(CdIo_t* disc) override { cdio_destroy(disc); }
    bool mediaChanged(CdIo_t* disc) override { return disc && cdio_get_media_changed(disc) == 1; }

    // libcdio opens the drive for these itself, and the kernel ejects only
    // for a drive's one opener: our own handle is closed meanwhile.
    bool eject() override
    {
        closeOwn();
        const bool moved = cdio_eject_media_drive(path_.c_str()) == DRIVER_OP_SUCCESS;
        reopen();
        return moved;
    }
    bool closeTray() override
    {
        closeOwn();
        driver_id_t driver = DRIVER_LINUX;
        const bool moved = cdio_close_tray(path_.c_str(), &driver) == DRIVER_OP_SUCCESS;
        reopen();
        return moved;
    }
    bool lockDoor(bool locked) override { return fd_ >= 0 && ::ioctl(fd_, CDROM_LOCKDOOR, locked ? 1 : 0) == 0; }

private:
    MachineError busy() const
    {
        return MachineError("the CD drive " + quotedName(path_) +
                            " is busy: another program is using it, or a disc in it is mounted");
    }
    // Who may open it: the members of its group (usually "cdrom"), or its owner alone.
    static std::string groupAdvice(const struct stat& st)
    {
        if (!(st.st_mode & S_IRGRP))
            return "only its owner may open it";
        std::string group = std::to_string(st.st_gid);
        std::vector<char> buffer(4096);
        struct group g {};
        struct group* found = nullptr;
        if (::getgrgid_r(st.st_gid, &g, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
            group = found->gr_name;
        const bool plain = std::all_of(group.begin(), group.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
        return "the members of its group " + quotedName(group) + " may open it" +
               (plain ? ": sudo adduser $USER " + group + ", then log in again" : "");
    }
    void closeOwn()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void reopen()
    {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    std::string path_;
    int fd_ = -1;  // for the ioctls
};

// The drive libcdio finds first, or the first CD device node there is (one
// this user may not open is still named, so that the message says why).
std::string firstDrive()
{
    driver_id_t driver = DRIVER_LINUX;
    if (char* found = cdio_get_default_device_driver(&driver)) {
        std::string path(found);
        cdio_free(found);
        if (isBlockDevice(path))
            return path;
    }
    std::vector<std::string> candidates{"/dev/cdrom"};
    for (int n = 0; n < 16; ++n)
        candidates.push_back("/dev/sr" + std::to_string(n));
    for (const std::string& c : candidates)
        if (isBlockDevice(c))
            return c;
    throw MachineError("there is no CD drive on this machine (\"cdrom\" plays the disc in the PC's own CD or DVD "
                       "drive)");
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

bool isCdromName(const std::string& name)
{
    if (name == firstDriveName || name.rfind(imagePrefix, 0) == 0)
        return true;
    {
        std::lock_guard<std::mutex> held(registryLock);
        if (registered(name))
            return true;
    }
    return isBlockDevice(name);
}

std::shared_ptr<const Media> openCdrom(const std::string& name)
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
        const std::string path = name == firstDriveName ? firstDrive() : name;
        const fs::path real = fs::canonical(path, ec);
        key = ec ? path : real.string();
        if (std::shared_ptr<CdromDrive> drive = registered(key))
            return mediumOf(drive);
        device = std::make_unique<LinuxCdrom>(path);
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
