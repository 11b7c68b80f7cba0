#include "app/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace zemo {

const char* const usageText
    = "zemotra [--headless --script FILE [--clock HH:MM:SS]] [--trace FILE] [--no-palette]\n"
      "        [--disc DISC | --no-disc] [--drive-type N] [--drive-revision N] [--drives LIST]\n"
      "        [--card HEX|none] [--card-drives 4|8] [--audio-out FILE.wav | --no-audio]\n"
      "        [--ports] [--version] [--help]\n"
      "DISC: an image file (.cue, .toc or .nrg), or track lengths \"M:SS[.FF],M:SS[.FF],...\"\n"
      "LIST: the numbers of the powered drives, comma-separated (\"0\", \"0,2\"), or \"none\"; HEX: \"300\" "
      "or \"0x300\"\n"
      "--window: the page in a desktop window instead of the terminal\n";

namespace {

// The card's registers and their mirrors must lie inside the 16-bit port space.
constexpr int highestCardBase = 0xFFFF - 11;

std::optional<int> decimalOf(const std::string& s, int lo, int hi)
{
    if (s.empty() || s.size() > 5
        || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int v = std::stoi(s);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<int> hexOf(std::string s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.erase(0, 2);
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    return std::stoi(s, nullptr, 16);
}

// "HH:MM:SS" as seconds since midnight.
std::optional<double> clockOf(const std::string& s)
{
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return std::nullopt;
    const auto h = decimalOf(s.substr(0, 2), 0, 23);
    const auto m = decimalOf(s.substr(3, 2), 0, 59);
    const auto sec = decimalOf(s.substr(6, 2), 0, 59);
    if (!h || !m || !sec)
        return std::nullopt;
    return *h * 3600.0 + *m * 60.0 + *sec;
}

// "0", "0,2" or "none".
std::optional<std::vector<int>> drivesOf(const std::string& s)
{
    std::vector<int> drives;
    if (s == "none")
        return drives;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        const std::string one
            = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto n = decimalOf(one, 0, 7);
        if (!n || one.size() != 1 || std::find(drives.begin(), drives.end(), *n) != drives.end())
            return std::nullopt;
        drives.push_back(*n);
        if (comma == std::string::npos)
            return drives;
        start = comma + 1;
    }
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    bool discGiven = false;
    bool audioOutGiven = false;
    const auto bad = [&](const std::string& sentence) {
        error = sentence;
        return std::optional<Options>{};
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // The value of an option that takes one.
        std::string value;
        const auto takeValue = [&]() -> bool {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        const auto flag = [&]() -> bool { return !inlineValue; };
        const auto needs = [&](const std::string& what) { return bad(name + " needs " + what); };
        const auto wrong = [&](const std::string& what) {
            return bad(name + " needs " + what + ", not \"" + value + "\"");
        };

        if (name == "--headless") {
            if (!flag())
                return bad("--headless takes no value");
            o.headless = true;
        } else if (name == "--script") {
            if (!takeValue() || value.empty())
                return needs("a script file");
            o.script = value;
        } else if (name == "--clock") {
            if (!takeValue())
                return needs("a time of day HH:MM:SS");
            const auto s = clockOf(value);
            if (!s)
                return wrong("a time of day HH:MM:SS");
            o.clockSeconds = *s;
            o.clockGiven = true;
        } else if (name == "--trace") {
            if (!takeValue() || value.empty())
                return needs("a file");
            o.trace = value;
        } else if (name == "--no-palette") {
            if (!flag())
                return bad("--no-palette takes no value");
            o.noPalette = true;
        } else if (name == "--disc") {
            if (!takeValue() || value.empty())
                return needs("a disc image file or a list of track lengths");
            o.machine.disc = value;
            discGiven = true;
        } else if (name == "--no-disc") {
            if (!flag())
                return bad("--no-disc takes no value");
            o.machine.noDisc = true;
        } else if (name == "--drive-type" || name == "--drive-revision") {
            if (!takeValue())
                return needs("a number from 0 to 15");
            const auto n = decimalOf(value, 0, 15);
            if (!n)
                return wrong("a number from 0 to 15");
            (name == "--drive-type" ? o.machine.driveType : o.machine.driveRevision) = *n;
        } else if (name == "--drives") {
            if (!takeValue())
                return needs("a list of drive numbers 0-7 or none");
            const auto drives = drivesOf(value);
            if (!drives)
                return wrong("different drive numbers 0-7 separated by commas, or none");
            o.machine.poweredDrives = *drives;
        } else if (name == "--card") {
            if (!takeValue())
                return needs("a port address in hex or none");
            if (value == "none") {
                o.machine.cardPresent = false;
            } else {
                const auto base = hexOf(value);
                if (!base || *base > highestCardBase)
                    return wrong("a port address in hex (such as 300) or none");
                o.machine.cardPresent = true;
                o.machine.cardBase = *base;
            }
        } else if (name == "--card-drives") {
            if (!takeValue())
                return needs("4 or 8");
            if (value != "4" && value != "8")
                return wrong("4 or 8");
            o.machine.cardDrives = value == "4" ? 4 : 8;
        } else if (name == "--audio-out") {
            if (!takeValue() || value.empty())
                return needs("a WAV file");
            o.machine.audioOut = value;
            audioOutGiven = true;
        } else if (name == "--no-audio") {
            if (!flag())
                return bad("--no-audio takes no value");
            o.machine.noAudio = true;
        } else if (name == "--ports") {
            if (!flag())
                return bad("--ports takes no value");
            o.ports = true;
        } else if (name == "--window") {
            if (!flag())
                return bad("--window takes no value");
            o.window = true;
        } else if (name == "--version") {
            if (!flag())
                return bad("--version takes no value");
            o.version = true;
        } else if (name == "--help") {
            if (!flag())
                return bad("--help takes no value");
            o.help = true;
        } else if (name.rfind("-", 0) == 0) {
            return bad("unknown option " + name + " (zemotra --help lists them)");
        } else {
            return bad("unexpected argument \"" + name + "\" (zemotra --help lists the options)");
        }
    }

    if (discGiven && o.machine.noDisc)
        return bad("--disc and --no-disc cannot be used together");
    if (audioOutGiven && o.machine.noAudio)
        return bad("--audio-out and --no-audio cannot be used together");
    if (o.headless && o.script.empty())
        return bad("--headless needs --script FILE");
    if (!o.headless && !o.script.empty())
        return bad("--script needs --headless");
    if (!o.headless && o.clockGiven)
        return bad("--clock needs --headless");
    if (o.window && o.headless)
        return bad("--window and --headless cannot be used together");
    if (o.ports && !o.trace.empty())
        return bad("--trace needs the emulated card, not --ports");
    o.machine.headless = o.headless;
    return o;
}

}  // namespace zemo
