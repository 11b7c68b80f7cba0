#pragma once

// The real card through the PC's I/O ports (x86 Linux, --ports). Only the
// ports of the card's base and its mirror are asked for, and root is given
// up once they are granted.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zemo {

// The card's four registers from its base, and their mirror at base + 8.
inline constexpr unsigned cardPorts = 4;
inline constexpr unsigned cardMirror = 8;

// The system calls it needs, so that refusals can be tried without hardware.
struct PortPrivileges {
    // ioperm(from, count, on): 0 or -1 with errno.
    std::function<int(unsigned long, unsigned long, int)> grant;
    // Gives up root for good, for the user who asked (the real one, or the
    // one behind sudo), keeping that user's groups; "" on success, else why not.
    std::function<std::string()> dropRoot;
};

// The calls of this machine (refusing at once where there are no x86 ports).
PortPrivileges systemPortPrivileges();

// The card at base; null and a one-line error when its ports cannot be had.
std::unique_ptr<PortIo> openRealPorts(std::uint16_t base, std::string& error);
std::unique_ptr<PortIo> openRealPorts(std::uint16_t base, std::string& error, const PortPrivileges& privileges);

}  // namespace zemo
