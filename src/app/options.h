#pragma once

// The command line: the machine the player runs on.

#include <optional>
#include <string>
#include <vector>

#include "emulator/machine.h"

namespace zemo {

struct Options {
    bool headless = false;
    std::string script;
    double clockSeconds = 12 * 3600.0;  // headless start time of day
    bool clockGiven = false;
    std::string trace;
    bool noPalette = false;
    bool ports = false;
    bool noTitle = false;  // leave the terminal's title alone
    bool noMpris = false;  // join no session bus
    bool noLookup = false;     // look no disc's names up
    std::string lookupServer;  // the web service to ask instead of MusicBrainz's own
    bool window = false;  // the page in a desktop window
    std::string audioOut;  // a WAV file of what the drives play, or ""
    bool noAudio = false;  // no sound device (a shown player opens one)
    bool version = false;
    bool help = false;
    MachineOptions machine;
};

// What `zemotra --help` prints: the usage line and one line for each option.
extern const std::string usageText;

// The options of args (without the program name); on a bad option or value,
// none and one sentence in error.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace zemo
