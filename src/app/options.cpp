/*
 * Turns the command line into an Options value, or into one sentence that says why it is refused.
 * parseOptions walks the arguments once from left to right, and small parsers without state turn
 * the text of a value into a number, a time or a list of drives, giving nothing for text they do
 * not take. Checks on options that exclude or need each other come after the walk, so the order of
 * the arguments does not matter to them. The help text is put together at program start from a
 * table that the parser does not read: a new option has to be entered in both.
 */
#include "app/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "platform/quoted.h"

namespace zemo {

namespace {

// One line of the help for each option, in the order they are listed.
struct OptionHelp {
    std::string_view names;
    std::string_view explanation;
};
// The size is written here and in the assertion below, and both change with the number of options.
// Too many entries do not compile; too few would leave empty rows that helpText prints as blank
// lines.
static constexpr std::array<OptionHelp, 23> optionHelp{{
    {"DISC", "a disc, the same as --disc DISC"},
    {"--disc DISC", "the disc of the next powered drive (DISC: see below)"},
    {"--no-disc", "every drive starts empty"},
    {"--drives LIST", "the powered drives: \"0\" (the default), \"0,2\"..., \"none\""},
    {"--drive-type N", "the drives' type number, 0-15 (7 by default)"},
    {"--drive-revision N", "the drives' revision, 0-15 (0 by default)"},
    {"--card HEX|none", "the card's address, \"300\" (the default) or \"0x300\"; none"},
    {"--card-drives 4|8", "the drive numbers the card has (8 by default)"},
    {"--audio-out FILE.wav", "also write what the drives play to a WAV file"},
    {"--no-audio", "open no sound device (with --audio-out: the file alone)"},
    {"--no-palette", "a display adapter without a programmable palette"},
    {"--trace FILE", "write every byte that crosses the card, with its time"},
    {"--ports", "the real card through the PC's I/O ports (x86, root)"},
    {"--window", "the page in a desktop window instead of the terminal"},
    {"--no-title", "leave the title bar (the terminal's or the window's) alone"},
    {"--no-mpris", "do not join the session bus (the desktop's media keys, MPRIS)"},
    {"--no-lookup", "look no disc's names up in MusicBrainz (see below)"},
    {"--lookup-server URL", "the MusicBrainz server to ask (https://musicbrainz.org)"},
    {"--headless", "no terminal: virtual time, keys and events from --script"},
    {"--script FILE", "the headless script, one item a line"},
    {"--clock HH:MM:SS", "the headless start time of day (12:00:00 by default)"},
    {"-h, --help", "print this help and exit"},
    {"-V, --version", "print the version and exit"},
}};
static_assert(optionHelp.size() == 23);

std::string helpText()
{
    std::string s = "Usage: zemotra [OPTION]... [DISC]\n"
                    "The ZEMOTRA Compact Disc Player, on an emulated PC-bus card and CD-ROM drives.\n"
                    "In the player, press H for the list of keys.\n\n";
    for (const OptionHelp& o : optionHelp) {
        std::string line = "  " + std::string{o.names};
        // Explanations start at column 24, or two spaces after a longer name. "--disc DISC" with
        // its indent is 13 characters and is padded to 24; "--audio-out FILE.wav" is 22 with its
        // indent and just fits.
        line.resize(std::max<std::size_t>(line.size() + 2, 24), ' ');
        s += line + std::string{o.explanation} + "\n";
    }
    s += "\nDISC is an image (.cue, .toc, .nrg), an audio file (WAVE, FLAC, AIFF, Ogg, MP3,\n"
         "APE, WavPack, ALAC, TTA, AU, CAF), a folder of audio files, track lengths\n"
         "\"M:SS[.FF],...\", or the disc in a CD drive: \"cdrom\" (the first one) or its\n"
         "device, such as /dev/sr0. Give one for each powered drive, in the order of\n"
         "--drives; a drive without one holds the built-in disc.\n";
    s += "\nThe names of a disc that names nothing of itself (an image, a folder of files\n"
         "or a CD) are looked up by its table of contents in MusicBrainz, once, and\n"
         "kept in $XDG_CACHE_HOME/zemotra; they go to the title bar and the desktop.\n";
    s += "\nExit status 0; 1 when the machine fails (no terminal, a write error); 2 for\n"
         "a bad option, script or disc. Every message begins \"zemotra: \".\n";
    return s;
}

// A web server's root: http:// or https://, a host, and nothing that a
// request's address could not carry as it is.
bool webRootOf(const std::string& s)
{
    const std::size_t scheme = s.rfind("https://", 0) == 0 ? 8 : s.rfind("http://", 0) == 0 ? 7 : 0;
    if (scheme == 0 || s.size() == scheme || s.size() > 1000 || s[scheme] == '/')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // Only printable ASCII without the space passes. '?' and '#' would start a query or a
        // fragment and cut off a path added after the root. Bytes from 0x80 up fail one of the two
        // bounds, whether char is signed or not.
        return c > ' ' && c < 0x7F && c != '?' && c != '#' && c != '"' && c != '\\';
    });
}

// The card's registers and their mirrors must lie inside the 16-bit port space.
constexpr int highestCardBase = 0xFFFF - 11;

// Digits alone are taken, so a sign or a space is refused, while leading zeros pass: "007" is 7.
// With five digits at most the value stays within 99999 and stoi cannot throw for overflow. Both
// bounds are inclusive.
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

// The prefix is cut only when something follows it, so a bare "0x" keeps its 'x' and is refused as
// no hex digit. One prefix is cut at most: "0x0x30" fails too. Four digits keep the result within
// FFFF; "300" and "0x300" both give 768.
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
    // The length and the two colons fix each field at two characters, so "9:30:00" is refused and
    // the substr calls below stay inside the string.
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return std::nullopt;
    const auto h = decimalOf(s.substr(0, 2), 0, 23);
    const auto m = decimalOf(s.substr(3, 2), 0, 59);
    const auto sec = decimalOf(s.substr(6, 2), 0, 59);
    if (!h || !m || !sec)
        return std::nullopt;
    // "12:30:05" gives 43200 + 1800 + 5 = 45005.
    return *h * 3600.0 + *m * 60.0 + *sec;
}

// "0", "0,2" or "none".
std::optional<std::vector<int>> drivesOf(const std::string& s)
{
    std::vector<int> drives;
    // An empty list is a valid answer here and differs from nullopt, which means bad text.
    if (s == "none")
        return drives;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        // For "0,2" the first piece is "0" and start moves to 2; no comma is found from there, so
        // "2" is the last piece. An empty piece, as in "0,,2" or after a trailing comma, is
        // refused by decimalOf.
        const std::string one
            = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto n = decimalOf(one, 0, 7);
        // The length test refuses "02", which decimalOf would read as 2. A repeated drive is
        // refused as well. The order given is kept, because discs are handed out by it: "2,0" puts
        // the first disc in drive 2.
        if (!n || one.size() != 1 || std::find(drives.begin(), drives.end(), *n) != drives.end())
            return std::nullopt;
        drives.push_back(*n);
        if (comma == std::string::npos)
            return drives;
        start = comma + 1;
    }
}

}  // namespace

// Built during static initialisation from a constexpr table, so it depends on no other object's
// start-up. An initialiser in another source file must not read it, since the order between files
// is not fixed.
const std::string usageText = helpText();

// A repeated option overwrites its earlier value, so the last one holds, while discs add up in the
// order they appear.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    bool discGiven = false;
    // Sets the message and returns the empty result in one step, so each refusal is a single
    // return statement. On success error is left untouched.
    const auto bad = [&](const std::string& sentence) {
        error = sentence;
        return std::optional<Options>{};
    };

    bool positionalGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // A disc as the one argument that is not an option (after "--", whatever it looks like).
        if (optionsEnded || name.empty() || name[0] != '-' || name == "-") {
            // The limit counts bare arguments alone. "--disc a b" is two discs, a and then b, and
            // passes if two drives are powered.
            if (positionalGiven)
                return bad("only one disc may be given as an argument, not also " + quotedName(name) +
                           " (zemotra --help lists the options)");
            if (name.empty())
                return bad("the disc argument is empty: it names an image file or a list of track lengths");
            positionalGiven = true;
            o.machine.discs.push_back(name);
            discGiven = true;
            continue;
        }
        if (name == "--") {
            optionsEnded = true;
            continue;
        }
        // Only the exact short forms are known. "-h=1" is not split at its '=' below and ends as
        // an unknown option.
        if (name == "-h")
            name = "--help";
        else if (name == "-V")
            name = "--version";
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so a value may hold more of them: "--disc=a=b.cue" gives
        // "--disc" and "a=b.cue". The value has to be copied out before resize cuts it off.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // The value of an option that takes one.
        std::string value;
        // An attached value wins; otherwise the next argument is consumed, whatever it looks like,
        // and the loop goes on after it. In "--trace --headless" the second word is therefore the
        // trace's file name. False means that nothing follows, and i has not moved.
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
        // True when no value is attached: "--window=1" is refused, while in "--window 1" the 1 is
        // read as a disc.
        const auto flag = [&]() -> bool { return !inlineValue; };
        const auto needs = [&](const std::string& what) { return bad(name + " needs " + what); };
        // Quotes the value, so it is for use after takeValue has succeeded; needs is for a value
        // that is absent or empty.
        const auto wrong = [&](const std::string& what) {
            return bad(name + " needs " + what + ", not " + quotedName(value));
        };

        if (name == "--headless") {
            if (!flag())
                return bad("--headless takes no value");
            o.headless = true;
        } else if (name == "--script") {
            // takeValue must run first, as it fills value. An empty one, as in "--script=", is
            // refused because an empty string in Options means that the option was not given.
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
            // The seconds alone cannot tell a given 12:00:00 from the default, and the check
            // against a run without --headless needs to know.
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
            o.machine.discs.push_back(value);
            discGiven = true;
        } else if (name == "--no-disc") {
            if (!flag())
                return bad("--no-disc takes no value");
            o.machine.noDisc = true;
        } else if (name == "--drive-type" || name == "--drive-revision") {
            // One branch serves both options, as their ranges are the same; the name picks the
            // field that is written.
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
                // The highest address taken is FFF4, since FFF4 + 11 = FFFF; FFF5 is refused. The
                // optional is tested before it is read.
                if (!base || *base > highestCardBase)
                    return wrong("a port address in hex (such as 300) or none");
                // Undoes an earlier "--card none", so that the last --card decides.
                o.machine.cardPresent = true;
                o.machine.cardBase = *base;
            }
        } else if (name == "--card-drives") {
            if (!takeValue())
                return needs("4 or 8");
            // The text itself is compared, so "04" is refused, and below anything but "4" can only
            // be "8".
            if (value != "4" && value != "8")
                return wrong("4 or 8");
            o.machine.cardDrives = value == "4" ? 4 : 8;
        } else if (name == "--audio-out") {
            if (!takeValue() || value.empty())
                return needs("a WAV file");
            o.audioOut = value;
        } else if (name == "--no-audio") {
            if (!flag())
                return bad("--no-audio takes no value");
            o.noAudio = true;
        } else if (name == "--ports") {
            if (!flag())
                return bad("--ports takes no value");
            o.ports = true;
        } else if (name == "--no-title" || name == "--no-mpris") {
            if (!flag())
                return bad(name + " takes no value");
            (name == "--no-title" ? o.noTitle : o.noMpris) = true;
        } else if (name == "--no-lookup") {
            if (!flag())
                return bad("--no-lookup takes no value");
            o.noLookup = true;
        } else if (name == "--lookup-server") {
            if (!takeValue())
                return needs("a web address, such as https://musicbrainz.org");
            if (!webRootOf(value))
                return wrong("a web address http://HOST[:PORT][/PATH] or https://...");
            o.lookupServer = value;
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
        } else {
            // The name has already lost any attached value: "--foo=1" is reported as "--foo".
            return bad("unknown option " + quotedName(name) + " (zemotra --help lists them)");
        }
    }
    // Asked for help or the version, nothing else matters.
    if (o.help || o.version)
        return o;

    // The checks from here on compare options with each other and wait until every argument has
    // been read. The first one that fails gives the message.
    if (discGiven && o.machine.noDisc)
        return bad("--disc and --no-disc cannot be used together");
    // Fewer discs than drives is fine; only a surplus is refused. Bare disc arguments count too,
    // though the message speaks of --disc. Three discs for "--drives 0,2" give "3 times for 2
    // powered drives", and one disc with "--drives none" gives "once for no powered drive".
    if (const std::size_t discs = o.machine.discs.size(), drives = o.machine.poweredDrives.size(); discs > drives) {
        const std::string times = discs == 2 ? "twice" : std::to_string(discs) + " times";
        const std::string powered = drives == 0   ? std::string("no powered drive")
                                    : drives == 1 ? std::string("one powered drive")
                                                  : std::to_string(drives) + " powered drives";
        return bad("--disc is given " + (discs == 1 ? std::string("once") : times) + " for " + powered +
                   " (once for each of --drives, in its order)");
    }
    if (o.headless && o.script.empty())
        return bad("--headless needs --script FILE");
    if (!o.headless && !o.script.empty())
        return bad("--script needs --headless");
    if (!o.headless && o.clockGiven)
        return bad("--clock needs --headless");
    if (o.noLookup && !o.lookupServer.empty())
        return bad("--no-lookup and --lookup-server cannot be used together");
    if (o.window && o.headless)
        return bad("--window and --headless cannot be used together");
    if (o.ports && !o.trace.empty())
        return bad("--trace needs the emulated card, not --ports");
    // The real drive's sound goes out of the drive itself: nothing would be written.
    if (o.ports && !o.audioOut.empty())
        return bad("--audio-out needs the emulated card, not --ports");
    // Virtual time does not pass while real ports are polled: a silent drive would hold it for ever.
    if (o.ports && o.headless)
        return bad("--ports needs real time: it cannot be used with --headless");
    if (o.ports && !o.machine.cardPresent)
        return bad("--ports needs the card's address, not --card none");
    return o;
}

}  // namespace zemo
