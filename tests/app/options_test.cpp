#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace zemo {
namespace {

TEST(CommandLine, RefusesEveryBadOptionWithOneSentence)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        { { "--bogus" }, "unknown option --bogus" },
        { { "play" }, "unexpected argument \"play\"" },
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
        { { "--audio-out", "a.wav", "--no-audio" }, "--audio-out and --no-audio cannot be used together" },
        { { "--ports", "--trace", "t.txt" }, "--trace needs the emulated card" },
        { { "--help=yes" }, "--help takes no value" },
        { { "--window=yes" }, "--window takes no value" },
        { { "--window", "--headless", "--script", "s" }, "--window and --headless cannot be used together" },
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, error).has_value());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, DescribesTheMachine)
{
    std::string error;
    const auto o = parseOptions(
        { "--headless", "--script", "s.txt", "--clock", "23:59:59", "--trace=t.txt", "--no-palette", "--disc",
            "3:00,4:00.10", "--drive-type", "3", "--drive-revision", "15", "--drives", "0,2,7", "--card",
            "0x360", "--card-drives", "4", "--audio-out", "o.wav" },
        error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->script, "s.txt");
    EXPECT_DOUBLE_EQ(o->clockSeconds, 86399.0);
    EXPECT_EQ(o->trace, "t.txt");
    EXPECT_TRUE(o->noPalette);
    EXPECT_EQ(o->machine.disc, "3:00,4:00.10");
    EXPECT_EQ(o->machine.driveType, 3);
    EXPECT_EQ(o->machine.driveRevision, 15);
    EXPECT_EQ(o->machine.poweredDrives, (std::vector<int>{0, 2, 7}));
    EXPECT_EQ(o->machine.cardBase, 0x360);
    EXPECT_TRUE(o->machine.cardPresent);
    EXPECT_EQ(o->machine.cardDrives, 4);
    EXPECT_EQ(o->machine.audioOut, "o.wav");
    EXPECT_TRUE(o->machine.headless);

    const auto d = parseOptions({"--card", "300", "--drives", "none", "--no-disc", "--no-audio"}, error);
    ASSERT_TRUE(d.has_value()) << error;
    EXPECT_FALSE(d->headless);
    EXPECT_EQ(d->machine.cardBase, 0x300);
    EXPECT_TRUE(d->machine.poweredDrives.empty());
    EXPECT_TRUE(d->machine.noDisc);
    EXPECT_TRUE(d->machine.noAudio);
    EXPECT_DOUBLE_EQ(d->clockSeconds, 12 * 3600.0);

    const auto n = parseOptions({"--card", "none"}, error);
    ASSERT_TRUE(n.has_value()) << error;
    EXPECT_FALSE(n->machine.cardPresent);
    EXPECT_FALSE(n->window);

    // The window is the terminal's machine in another place: a sound device as on the terminal.
    const auto w = parseOptions({"--window", "--disc", "3:00"}, error);
    ASSERT_TRUE(w.has_value()) << error;
    EXPECT_TRUE(w->window);
    EXPECT_FALSE(w->machine.headless);
}

}  // namespace
}  // namespace zemo
