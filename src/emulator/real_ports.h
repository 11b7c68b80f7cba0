#pragma once

// The real card through the PC's I/O ports (x86 Linux, --ports). Only the
// card's own ports are asked for, and root is given up once they are granted.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zemo {

// Every address the card can be set to, with the mirror reads of the probe.
inline constexpr std::uint16_t realPortFirst = 0x200;
inline constexpr std::uint16_t realPortLast = 0x36F;

// The system calls it needs, so that refusals can be tried without hardware.
struct PortPrivileges {
    // ioperm(from, count, on): 0 or -1 with errno.
    std::function<int(unsigned long, unsigned long, int)> grant;
    // Gives up root for good; "" on success, else why not.
    std::function<std::string()> dropRoot;
};

// The calls of this machine (refusing at once where there are no x86 ports).
PortPrivileges systemPortPrivileges();

// Null and a one-line error when the ports cannot be had.
std::unique_ptr<PortIo> openRealPorts(std::string& error);
std::unique_ptr<PortIo> openRealPorts(std::string& error, const PortPrivileges& privileges);

}  // namespace zemo
