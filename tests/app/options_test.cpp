/*
 * Checks how parseOptions turns a list of words, without the program name, into either a filled
 * options value or one error sentence, and that the printed help, the manual page and the shell
 * completion agree. Tables of cases feed the parser: a refusal is an empty result with text in the
 * caller's error string, a success is then read field by field. soundDeviceWanted is asked about
 * parsed results, so both are tested as a pair. The documentation tests start from usageText, and
 * one of them also reads files from the folder ZEMO_INSTALLED_DATA names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/sound.h"

namespace zemo {
namespace {

// A row passes when parsing yields no value and the error contains the row's text; the rows cover
// unknown words, missing or malformed values, and pairs of options that exclude each other.
TEST(CommandLine, RefusesEveryBadOptionWithOneSentence)
{
    struct Case {
        std::vector<std::string> args;
        // Matched as a part of the message, so a row may stop before the quoted value when another
        // row already checks the full wording.
        const char* says;
    };
    // Several rows sit just past a limit: hour 24, minute 60, a one-digit hour, drive type 16,
    // drive number 8. The row with an Escape byte wants it back as the four visible characters
    // \x1b, because the raw sequence would clear the terminal that shows the message. After "--" a
    // word starting with a hyphen counts as a disc, so "-b.cue" is refused as a second disc and
    // not as an unknown option. Three discs for drives "0,3" fail because that list powers two.
    const Case cases[] = {
        { { "--bogus" }, "unknown option \"--bogus\"" },
        { { "-x" }, "unknown option \"-x\"" },
        { { "--\x1b[2J" }, "unknown option \"--\\x1b[2J\"" },
        { { "a.cue", "b.cue" }, "only one disc may be given as an argument, not also \"b.cue\"" },
        { { "--", "a.cue", "-b.cue" }, "only one disc may be given as an argument, not also \"-b.cue\"" },
        { { "" }, "the disc argument is empty" },
        { { "a.cue", "--no-disc" }, "--disc and --no-disc cannot be used together" },
        { { "--headless", "--script", "s", "--ports" }, "--ports needs real time" },
        { { "--ports", "--card", "none" }, "--ports needs the card's address" },
        { { "--headless" }, "--headless needs --script FILE" },
        { { "--script", "s.txt" }, "--script needs --headless" },
        { { "--headless", "--script" }, "--script needs a script file" },
        { { "--clock", "10:00:00" }, "--clock needs --headless" },
        { { "--headless", "--script", "s", "--clock", "24:00:00" },
            "--clock needs a time of day HH:MM:SS, not \"24:00:00\"" },
        { { "--headless", "--script", "s", "--clock", "9:00:00" }, "--clock needs a time of day" },
        { { "--headless", "--script", "s", "--clock", "10:60:00" }, "--clock needs a time of day" },
        { { "--headless", "--script", "s", "--clock" }, "--clock needs a time of day" },
        { { "--trace" }, "--trace needs a file" },
        { { "--disc", "a.cue", "--no-disc" }, "--disc and --no-disc cannot be used together" },
        { { "--disc" }, "--disc needs a disc image file" },
        { { "--disc", "a.cue", "--disc", "b.cue" }, "--disc is given twice for one powered drive" },
        { { "--drives", "0,3", "--disc", "a", "--disc", "b", "--disc", "c" },
            "--disc is given 3 times for 2 powered drives" },
        { { "--drives", "none", "--disc", "a.cue" }, "--disc is given once for no powered drive" },
        { { "--drive-type", "16" }, "--drive-type needs a number from 0 to 15, not \"16\"" },
        { { "--drive-type", "-1" }, "--drive-type needs a number from 0 to 15" },
        { { "--drive-revision", "x" }, "--drive-revision needs a number from 0 to 15" },
        { { "--drives", "8" }, "--drives needs different drive numbers 0-7" },
        { { "--drives", "0,0" }, "--drives needs different drive numbers 0-7" },
        { { "--drives", "0," }, "--drives needs different drive numbers 0-7" },
        { { "--drives", "" }, "--drives needs different drive numbers 0-7" },
        { { "--drives" }, "--drives needs a list of drive numbers" },
        { { "--card", "30G" }, "--card needs a port address in hex" },
        { { "--card", "0x" }, "--card needs a port address in hex" },
        { { "--card", "FFFF" }, "--card needs a port address in hex" },
        { { "--card-drives", "6" }, "--card-drives needs 4 or 8, not \"6\"" },
        { { "--ports", "--trace", "t.txt" }, "--trace needs the emulated card" },
        { { "--ports", "--audio-out", "t.wav" }, "--audio-out needs the emulated card" },
        { { "--help=yes" }, "--help takes no value" },
        { { "--window=yes" }, "--window takes no value" },
        { { "--window", "--headless", "--script", "s" }, "--window and --headless cannot be used together" },
        { { "--no-lookup=yes" }, "--no-lookup takes no value" },
        { { "--lookup-server" }, "--lookup-server needs a web address" },
        { { "--no-lookup", "--lookup-server", "http://127.0.0.1" }, "--no-lookup and --lookup-server cannot be used together" },
        { { "--lookup-server", "musicbrainz.org" }, "--lookup-server needs a web address http://HOST[:PORT][/PATH] or https://..., not \"musicbrainz.org\"" },
        { { "--lookup-server", "file:///etc" }, "--lookup-server needs a web address" },
        { { "--lookup-server", "http://" }, "--lookup-server needs a web address" },
        { { "--lookup-server", "http:///x" }, "--lookup-server needs a web address" },
        { { "--lookup-server", "http://a b" }, "--lookup-server needs a web address" },
        { { "--lookup-server", "http://host/?x=1" }, "--lookup-server needs a web address" },
        { { "--lookup-server", "http://host/\n" }, "--lookup-server needs a web address" },
    };
    for (const auto& c : cases) {
        // The rows have no names, so the joined arguments identify the failing one in the test
        // output.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // Fresh for each row, so a message left by an earlier row cannot satisfy this one.
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, error).has_value());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message must stay on one line even when the argument holds a newline, as the last
        // row's address does.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, DescribesTheMachine)
{
    std::string error;
    // Values are given both as a separate word and after an equals sign, as in --trace=t.txt; both
    // forms must be accepted in one command line. The disc "3:00,4:00.10" holds a comma but is one
    // disc, unlike the comma list of --drives.
    const auto o = parseOptions(
        { "--headless", "--script", "s.txt", "--clock", "23:59:59", "--trace=t.txt", "--no-palette", "--disc",
            "3:00,4:00.10", "--drive-type", "3", "--drive-revision", "15", "--drives", "0,2,7", "--card",
            "0x360", "--card-drives", "4", "--audio-out", "o.wav" },
        error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->script, "s.txt");
    // Seconds since midnight: 23 * 3600 + 59 * 60 + 59 = 86399, the latest time the option
    // accepts.
    EXPECT_DOUBLE_EQ(o->clockSeconds, 86399.0);
    EXPECT_EQ(o->trace, "t.txt");
    EXPECT_TRUE(o->noPalette);
    EXPECT_EQ(o->machine.discs, (std::vector<std::string>{"3:00,4:00.10"}));
    EXPECT_EQ(o->machine.driveType, 3);
    EXPECT_EQ(o->machine.driveRevision, 15);
    EXPECT_EQ(o->machine.poweredDrives, (std::vector<int>{0, 2, 7}));
    // The address is read as hex with or without the 0x prefix: "0x360" here, plain "300" giving
    // 0x300 below.
    EXPECT_EQ(o->machine.cardBase, 0x360);
    EXPECT_TRUE(o->machine.cardPresent);
    EXPECT_EQ(o->machine.cardDrives, 4);
    EXPECT_EQ(o->audioOut, "o.wav");
    EXPECT_FALSE(soundDeviceWanted(*o)) << "headless: no sound device";

    const auto d = parseOptions({"--card", "300", "--drives", "none", "--no-disc", "--no-audio", "--audio-out", "a.wav"},
                                error);
    ASSERT_TRUE(d.has_value()) << error;
    EXPECT_EQ(d->audioOut, "a.wav") << "the file alone, without the sound device";
    EXPECT_FALSE(d->headless);
    EXPECT_EQ(d->machine.cardBase, 0x300);
    // The word "none" is a valid list that powers no drive, whereas an empty list is refused.
    EXPECT_TRUE(d->machine.poweredDrives.empty());
    EXPECT_TRUE(d->machine.noDisc);
    EXPECT_TRUE(d->noAudio);
    EXPECT_FALSE(soundDeviceWanted(*d));
    // Without --clock the clock starts at noon, 43200 seconds.
    EXPECT_DOUBLE_EQ(d->clockSeconds, 12 * 3600.0);

    const auto n = parseOptions({"--card", "none"}, error);
    ASSERT_TRUE(n.has_value()) << error;
    // For --card the word "none" clears cardPresent instead of being read as a hex address.
    EXPECT_FALSE(n->machine.cardPresent);
    EXPECT_FALSE(n->noTitle);
    EXPECT_FALSE(n->noMpris);

    // The desktop: the title bar and the session bus left alone.
    const auto desk = parseOptions({"--no-title", "--no-mpris"}, error);
    ASSERT_TRUE(desk.has_value()) << error;
    EXPECT_TRUE(desk->noTitle);
    EXPECT_TRUE(desk->noMpris);
    EXPECT_FALSE(parseOptions({"--no-mpris=1"}, error).has_value());
    // Compared whole, not searched: the string has served several successful parses before this,
    // and the refusal must leave exactly this sentence in it.
    EXPECT_EQ(error, "--no-mpris takes no value");
    EXPECT_FALSE(n->window);

    // Names looked up by default, at MusicBrainz's own server unless another is named.
    EXPECT_FALSE(n->noLookup);
    EXPECT_EQ(n->lookupServer, "");
    const auto mirror = parseOptions({"--lookup-server=http://127.0.0.1:5000/mb/"}, error);
    ASSERT_TRUE(mirror.has_value()) << error;
    EXPECT_EQ(mirror->lookupServer, "http://127.0.0.1:5000/mb/");
    const auto off = parseOptions({"--no-lookup"}, error);
    ASSERT_TRUE(off.has_value()) << error;
    EXPECT_TRUE(off->noLookup);

    // The window is the terminal's machine in another place: a sound device as on the terminal.
    const auto w = parseOptions({"--window", "--disc", "3:00"}, error);
    ASSERT_TRUE(w.has_value()) << error;
    EXPECT_TRUE(w->window);
    EXPECT_TRUE(soundDeviceWanted(*w));
}

TEST(CommandLine, TakesTheShortFormsUnixUsersExpect)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> discs;
        bool help;
        bool version;
    };
    // A lone hyphen is a disc, not an option. Without a leading "--disc" a word may stand before
    // or after the options, and "3:00,4:00" stays one disc although two drives are powered. Help
    // is still recognised after other options, as in the last row.
    const Case cases[] = {
        {{"album.cue"}, {"album.cue"}, false, false},
        {{"--drives", "0,1", "3:00,4:00"}, {"3:00,4:00"}, false, false},
        {{"--drives", "0,1", "a.cue", "--disc", "b.cue"}, {"a.cue", "b.cue"}, false, false},  // in their order
        {{"--", "-odd name.cue"}, {"-odd name.cue"}, false, false},  // after --, a disc whatever it looks like
        {{"-"}, {"-"}, false, false},
        {{"-h"}, {}, true, false},
        {{"-V"}, {}, false, true},
        {{"--drives", "none", "-h"}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string error;
        const auto o = parseOptions(c.args, error);
        ASSERT_TRUE(o.has_value()) << error;
        // Vector equality compares the order too, so a bare disc word followed by --disc must keep
        // the order of the command line.
        EXPECT_EQ(o->machine.discs, c.discs);
        EXPECT_EQ(o->help, c.help);
        EXPECT_EQ(o->version, c.version);
    }
}

TEST(CommandLine, HelpExplainsEveryOptionInALineOfItsOwn)
{
    // Every option the parser takes is in the help, each on a line that says what it does.
    for (const char* option : {"--headless", "--script", "--clock", "--trace", "--no-palette", "--disc", "--no-disc",
                               "--drive-type", "--drive-revision", "--drives", "--card", "--card-drives",
                               "--audio-out", "--no-audio", "--ports", "--no-lookup", "--lookup-server",
                               "-h, --help", "-V, --version", "DISC"}) {
        // The newline and two spaces tie the match to the start of a help line, and the trailing
        // space keeps "--card" from being satisfied by the line for "--card-drives".
        const auto at = usageText.find("\n  " + std::string(option) + " ");
        // Must stop the test here: the substr below would compute its positions from npos.
        ASSERT_NE(at, std::string::npos) << option;
        // The search starts one past the match, since the match itself begins with a newline and
        // would otherwise be found again as the end of the line.
        const auto end = usageText.find('\n', at + 1);
        const std::string line = usageText.substr(at + 1, end - at - 1);
        // The line still has its two-space indent, so more than 12 extra characters means at least
        // 11 beyond indent and name: room for a description, not just a bare name.
        EXPECT_GT(line.size(), std::string(option).size() + 12) << line;
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(usageText.find("press H for the list of keys"), std::string::npos);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // starts-with test.
    EXPECT_EQ(usageText.rfind("Usage: zemotra", 0), 0u);
}

// The manual page and the shell's completion name every option the help lists.
TEST(CommandLine, TheManualPageAndTheCompletionNameEveryOption)
{
    // A file that cannot be opened gives an empty string, which the two emptiness checks below
    // turn into a clear failure.
    const auto read = [](const std::string& name) {
        std::ifstream in(std::string(ZEMO_INSTALLED_DATA) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string manual = read("zemotra.1");
    const std::string completion = read("zemotra.bash-completion");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(completion.empty());
    // The first group wants the line start, a space or a comma before the hyphen, so a hyphen
    // inside a name such as --no-disc does not begin a new match. The second group is the name
    // itself.
    const std::regex option(R"((^|[ ,])(--?[a-zA-Z][-a-zA-Z]*))");
    int options = 0;
    std::istringstream lines(usageText);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0)
            continue;
        // Keeps the column of names and drops the description, which might mention other options.
        // The search for the double space starts at 2 to step over the indent: "  -h, --help
        // text" becomes "  -h, --help", which gives two names.
        const std::string names = line.substr(0, line.find("  ", 2));
        for (auto m = std::sregex_iterator(names.begin(), names.end(), option); m != std::sregex_iterator(); ++m) {
            const std::string name = (*m)[2];
            ++options;
            std::string roff;  // as the manual page writes it: every hyphen escaped
            for (const char c : name)
                roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manual.find(roff), std::string::npos) << name << " is not in the manual page";
            // The name must be bounded on both sides, or "--card" would pass because
            // "--card-drives" is completed.
            EXPECT_TRUE(std::regex_search(completion, std::regex("[ ']" + name + "[ '\\n]"))) << name << " is not completed";
        }
    }
    // Guards against an empty success: if the help's layout changed and the loop matched nothing,
    // no check inside it would fail.
    EXPECT_GT(options, 20);
}

TEST(CommandLine, TakesADiscForEachPoweredDrive)
{
    std::string error;
    // A disc for each powered drive, in the order of --drives, which may come after them.
    const auto two = parseOptions({"--disc", "a.cue", "--drives", "4,1", "--disc", "b.flac"}, error);
    ASSERT_TRUE(two.has_value()) << error;
    EXPECT_EQ(two->machine.discs, (std::vector<std::string>{"a.cue", "b.flac"}));
    // The list keeps the order given and is not sorted, because the discs are matched to it by
    // position: a.cue goes with drive 4 and b.flac with drive 1.
    EXPECT_EQ(two->machine.poweredDrives, (std::vector<int>{4, 1}));
}

}  // namespace
}  // namespace zemo
