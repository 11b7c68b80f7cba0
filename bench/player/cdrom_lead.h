#pragma once

// How far the CD drive's read-ahead runs before a sink that takes a sector
// every 1/75 s in real time, as the sound system does: the drive's way opened
// on an image ("cdrom:IMAGE"), in this process.

#include <string>

struct CdromLead {
    double leastSeconds = 0;  // the least read ahead of a sector asked for, a second into the play on
    double meanSeconds = 0;   // the mean
    long late = 0;            // sectors asked for before they were read (heard as silence)
    long failed = 0;          // sectors the drive gave up on
    bool opened = false;
};

// Plays `image` from its first sector for `seconds`.
CdromLead measureCdromLead(const std::string& image, double seconds);
