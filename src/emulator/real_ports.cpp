/*
 * Gives the program direct access to a fixed range of I/O ports and gives up root before any port
 * is used. openRealPorts asks for the range first, since that needs the privilege, then drops
 * root; a grant already made outlasts the change of user. Only when both succeed does the caller
 * get a PortIo. Both steps go through PortPrivileges, so a caller can supply its own.
 */
#include "emulator/real_ports.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <grp.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZEMO_HAVE_PORTS 1
#else
#define ZEMO_HAVE_PORTS 0
#endif

namespace zemo {

namespace {

// Both methods check the range because touching a port that was not granted faults and would kill
// the process; writes outside it are dropped.
class RealPorts final : public PortIo {
public:
    std::uint8_t inByte(std::uint16_t port) override
    {
#if ZEMO_HAVE_PORTS
        if (port >= realPortFirst && port <= realPortLast)
            return inb(port);
#else
        (void)port;
#endif
        return 0xFF;  // a port that was not granted reads as an empty bus
    }
    void outByte(std::uint16_t port, std::uint8_t value) override
    {
#if ZEMO_HAVE_PORTS
        if (port >= realPortFirst && port <= realPortLast)
            outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }
};

// The user who asked for the program: the one behind sudo, or the real user.
bool targetIds(uid_t& uid, gid_t& gid)
{
    uid = getuid();
    gid = getgid();
    if (uid == 0) {
        // With a real user of root, only sudo's variables tell who asked; without both there is
        // nobody to become.
        const char* sudoUid = std::getenv("SUDO_UID");
        const char* sudoGid = std::getenv("SUDO_GID");
        if (!sudoUid || !sudoGid)
            return false;
        uid = static_cast<uid_t>(std::strtoul(sudoUid, nullptr, 10));
        gid = static_cast<gid_t>(std::strtoul(sudoGid, nullptr, 10));
    }
    // Text that is not a number converts to 0, so it is refused here along with root itself.
    return uid != 0;
}

std::string dropRootPrivileges()
{
    if (geteuid() != 0 && getuid() != 0)
        return "";
    uid_t uid = 0;
    gid_t gid = 0;
    if (!targetIds(uid, gid))
        return "there is no user to run as after the ports are granted (run it through sudo)";
    // The groups go first: once setuid has succeeded, the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        return std::string("cannot give up root privileges: ") + std::strerror(errno);
    // This call has to fail; success would mean root can still be regained.
    if (setuid(0) == 0)
        return "root privileges could not be given up";
    return "";
}

}  // namespace

PortPrivileges systemPortPrivileges()
{
    PortPrivileges p;
#if ZEMO_HAVE_PORTS
    // On Linux ioperm acts on the calling thread.
    p.grant = [](unsigned long from, unsigned long count, int on) { return ioperm(from, count, on); };
#else
    p.grant = [](unsigned long, unsigned long, int) {
        errno = ENOSYS;
        return -1;
    };
#endif
    p.dropRoot = dropRootPrivileges;
    return p;
}

std::unique_ptr<PortIo> openRealPorts(std::string& error) { return openRealPorts(error, systemPortPrivileges()); }

std::unique_ptr<PortIo> openRealPorts(std::string& error, const PortPrivileges& privileges)
{
    if (!ZEMO_HAVE_PORTS) {
        error = "--ports needs an x86 machine: this one has no I/O ports";
        return nullptr;
    }
    // Both ends count: 0x36F - 0x200 + 1 is 368 ports.
    const unsigned long count = realPortLast - realPortFirst + 1;
    if (privileges.grant(realPortFirst, count, 1) != 0) {
        // Kept at once, as building the message may change errno.
        const int why = errno;
        error = "cannot use the card's I/O ports 0x200-0x36F: " + std::string(std::strerror(why)) +
                (why == EPERM ? " (it needs root)" : "");
        return nullptr;
    }
    if (std::string why = privileges.dropRoot(); !why.empty()) {
        privileges.grant(realPortFirst, count, 0);
        error = why;
        return nullptr;
    }
    return std::make_unique<RealPorts>();
}

}  // namespace zemo
