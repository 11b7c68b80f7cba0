/*
 * Gives the player direct access to a card's x86 I/O ports. openRealPorts checks the base, has
 * both port ranges granted, gives up root and only then builds the PortIo object; a failure on the
 * way fills error and returns null. The grants must come first: ioperm needs privilege, but the
 * access it gives outlasts the change of user.
 */
#include "platform/ports/real_ports.h"

#include "platform/privileges.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdio>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZEMO_HAVE_PORTS 1
#else
#define ZEMO_HAVE_PORTS 0
#endif

namespace zemo {

namespace {

class RealPorts final : public PortIo {
public:
    explicit RealPorts(std::uint16_t base) : base_(base) {}
    std::uint8_t inByte(std::uint16_t port) override
    {
#if ZEMO_HAVE_PORTS
        if (granted(port))
            return inb(port);
#else
        (void)port;
#endif
        return 0xFF;  // a port that was not granted reads as an empty bus
    }
    void outByte(std::uint16_t port, std::uint8_t value) override
    {
#if ZEMO_HAVE_PORTS
        if (granted(port))
            outb(value, port);
#else
        (void)port;
        (void)value;
#endif
    }

private:
    // The card's four registers and their mirror.
    bool granted(std::uint16_t port) const
    {
        // With base 0x300 this admits 0x300-0x303 and 0x308-0x30B. An access outside the granted
        // ranges would fault the process, so inByte and outByte ask here first.
        return (port >= base_ && port < base_ + cardPorts) ||
               (port >= base_ + cardMirror && port < base_ + cardMirror + cardPorts);
    }
    std::uint16_t base_;
};

// The user who asked for the program: the one behind sudo, or the real user.
bool targetIds(uid_t& uid, gid_t& gid)
{
    uid = getuid();
    gid = getgid();
    if (uid == 0) {
        const char* sudoUid = std::getenv("SUDO_UID");
        const char* sudoGid = std::getenv("SUDO_GID");
        if (!sudoUid || !sudoGid)
            return false;
        // Text that does not start with a number converts to 0, which the last line refuses just
        // as it refuses root.
        uid = static_cast<uid_t>(std::strtoul(sudoUid, nullptr, 10));
        gid = static_cast<gid_t>(std::strtoul(sudoGid, nullptr, 10));
    }
    return uid != 0;
}

std::string dropRootPrivileges()
{
    // Either id being 0 counts, so a set-user-ID start and a start by root both go on to the drop.
    if (geteuid() != 0 && getuid() != 0)
        return "";
    uid_t uid = 0;
    gid_t gid = 0;
    if (!targetIds(uid, gid))
        return "there is no user to run as after the ports are granted (run it through sudo)";
    // The user's own groups go with it (the sound device's, say).
    return becomeUser(uid, gid);
}

}  // namespace

PortPrivileges systemPortPrivileges()
{
    PortPrivileges p;
#if ZEMO_HAVE_PORTS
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

std::unique_ptr<PortIo> openRealPorts(std::uint16_t base, std::string& error)
{
    return openRealPorts(base, error, systemPortPrivileges());
}

std::unique_ptr<PortIo> openRealPorts(std::uint16_t base, std::string& error, const PortPrivileges& privileges)
{
    if (!ZEMO_HAVE_PORTS) {
        error = "--ports needs an x86 machine: this one has no I/O ports";
        return nullptr;
    }
    // The highest base accepted is 0xFFF4, whose mirror ends exactly at 0xFFFF.
    if (base > 0xFFFF - cardMirror - cardPorts + 1) {
        error = "the card's ports and their mirror must lie below 0x10000";
        return nullptr;
    }
    const auto hex = [](unsigned v) {
        char s[8];
        std::snprintf(s, sizeof s, "0x%X", v);
        return std::string(s);
    };
    // The registers, then their mirror at base + 8.
    for (const unsigned from : {unsigned{base}, base + cardMirror}) {
        if (privileges.grant(from, cardPorts, 1) != 0) {
            // Saved at once, because the call that gives the first range back may change errno
            // before the message is built.
            const int why = errno;
            if (from != base)
                privileges.grant(base, cardPorts, 0);
            error = "cannot use the card's I/O ports " + hex(from) + "-" + hex(from + cardPorts - 1) + ": " +
                    std::string(std::strerror(why)) + (why == EPERM ? " (it needs root)" : "");
            return nullptr;
        }
    }
    // Root that cannot be dropped fails the whole opening, and both ranges are given back before
    // the return.
    if (std::string why = privileges.dropRoot(); !why.empty()) {
        privileges.grant(base, cardPorts, 0);
        privileges.grant(base + cardMirror, cardPorts, 0);
        error = why;
        return nullptr;
    }
    return std::make_unique<RealPorts>(base);
}

}  // namespace zemo
