#pragma once

#include "platform/bcd.h"
#include "state/indexed.h"

namespace zemo {

// The drive's records, one received byte (0..255) per element, in order of arrival.
using SubQ = Array1<int, 10>;         // sub-channel Q: control/ADR, track, index, rel MSF, 0, abs MSF
using TocBlock = Array1<int, 192>;    // table of contents; bytes 16-18 disc length, last track by type
using DriveIdent = Array1<int, 52>;   // identity text; byte 52 = type (high nibble), revision (low)
using PlayRange = Array1<int, 6>;     // start minute, second, frame, end minute, second, frame
using RangeInt = Array1<int, 6>;      // the same six values as plain numbers

// A disc address: minute, second, frame (75 frames to the second).
struct Msf {
    int minute = 0;
    int second = 0;
    int frame = 0;
    constexpr bool operator==(const Msf&) const = default;
};

// A BCD byte with its two digits, as the big readout draws them.
struct SplitBcd {
    int value = 0;
    int tens = 0;
    int units = 0;
};

// records.cpp
SplitBcd splitBcd(int b);

}  // namespace zemo
