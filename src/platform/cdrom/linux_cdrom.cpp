#include "platform/cdrom/linux_cdrom.h"

#include <cdio/cdio.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/quoted.h"

namespace zemo {

namespace {

bool isBlockDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Who may open it: the members of its group (usually "cdrom"), or its owner alone.
std::string groupAdvice(const struct stat& st)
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

class LinuxCdrom final : public CdromDevice {
public:
    // The drive at `path`, open for its ioctls on fd.
    LinuxCdrom(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~LinuxCdrom() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LinuxCdrom(const LinuxCdrom&) = delete;
    LinuxCdrom& operator=(const LinuxCdrom&) = delete;

    // The descriptor of the drive at `path` for its ioctls; -1 and one sentence in error.
    static int openDevice(const std::string& path, std::string& error)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot open the CD drive " + quotedName(path) + ": " + std::strerror(errno);
            return -1;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int cause = errno;
            if (cause == EACCES || cause == EPERM)
                error = "cannot open the CD drive " + quotedName(path) + ": permission denied (" + groupAdvice(st) + ")";
            else if (cause == EBUSY)
                error = busy(path);
            else
                error = "cannot open the CD drive " + quotedName(path) + ": " + std::strerror(cause);
            return -1;
        }
        if (::ioctl(fd, CDROM_GET_CAPABILITY, 0) < 0) {
            ::close(fd);
            error = quotedName(path) + " is not a CD drive";
            return -1;
        }
        // Another program that holds the drive for itself, or a disc in it
        // that is mounted.
        const int exclusive = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (exclusive < 0 && errno == EBUSY) {
            ::close(fd);
            error = busy(path);
            return -1;
        }
        if (exclusive >= 0)
            ::close(exclusive);
        return fd;
    }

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
    static std::string busy(const std::string& path)
    {
        return "the CD drive " + quotedName(path) + " is busy: another program is using it, or a disc in it is mounted";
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

class LinuxCdromDrives final : public CdromDrives {
public:
    bool isDrive(const std::string& name) const override { return isBlockDevice(name); }

    // The drive libcdio finds first, or the first CD device node there is (one
    // this user may not open is still named, so that the message says why).
    std::string firstDrive(std::string& error) const override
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
        error = noCdromDrive;
        return "";
    }

    std::unique_ptr<CdromDevice> open(const std::string& path, std::string& error) const override
    {
        const int fd = LinuxCdrom::openDevice(path, error);
        if (fd < 0)
            return nullptr;
        return std::make_unique<LinuxCdrom>(path, fd);
    }
};

}  // namespace

const CdromDrives& linuxCdromDrives()
{
    static const LinuxCdromDrives drives;
    return drives;
}

}  // namespace zemo
