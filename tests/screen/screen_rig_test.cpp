/*
 * Drives the whole player through the Rig and checks what the user would see: page, text,
 * attributes, palette and beeps. Waits, keys and checks are added in the order they are meant to
 * happen, and a test ends with run(), where 0 is expected and rig.error() gives the failure text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/rig.h"

namespace zemo {
namespace {

// The folder comes from __FILE__, so the source tree must be there when the test runs. A file that
// does not open fails with its path, but the function goes on and returns an empty string.
std::string golden(const std::string& name)
{
    const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A known card address: no scan, no hint line, and the main screen stands
// drawn before the card check has made its second port access.
const std::map<std::string, std::string> knownCard{{"ZEMO", "300 D0"}};

TEST(ScreenRig, MainScreenRightAfterStartUpMatchesTheGoldenDumps)
{
    Rig rig({}, knownCard);
    rig.line("wait 0.000001");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.screen().visiblePage(), 0);
        EXPECT_EQ(r.screenText(), golden("main_screen.txt"));
        EXPECT_EQ(r.attrsText(), golden("main_attrs.txt"));
        EXPECT_EQ(r.screen().palette()[1], 17);
        EXPECT_EQ(r.screen().palette()[15], 63);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(ScreenRig, HelpKeyShowsTheKeyListWithTheAddressHintForTwentySeconds)
{
    Rig rig;  // no ZEMO: the card is searched for and the hint names where it answered
    rig.lines("wait 15\nkey H\nwait 1");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.screen().visiblePage(), 1);
        EXPECT_EQ(r.rowText(1).substr(0, 33), "  Keys       Operating Functions ");
        EXPECT_EQ(r.rowText(1).substr(39), "Set address from DOS with: SET ZEMO=300  ");
        EXPECT_EQ(r.rowText(24).substr(13, 60), "Set startup Address/Drive/Paper/Ink: SET ZEMO=300 D0 P42 I63");
    });
    // 1 + 18 = 19 seconds after the key the list must still stand; the 2 seconds that follow make
    // 21, past the twenty.
    rig.line("wait 18");
    rig.check([](Rig& r) { EXPECT_EQ(r.screen().visiblePage(), 1); });
    rig.line("wait 2");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.screen().visiblePage(), 0);
        EXPECT_EQ(r.rowText(7).substr(5, 5), "Track");
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(ScreenRig, ColourKeysRecolourBothPagesAndTheVersionLineComesDown)
{
    Rig rig({}, knownCard);
    rig.lines("wait 15\nkey X\nwait 1");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.state().paperPalette, 18);
        EXPECT_EQ(r.screen().palette()[1], 18);
        EXPECT_EQ(r.screen().palette()[15], 63);
    });
    rig.lines("key V\nwait 1");
    rig.check([](Rig& r) {
        EXPECT_EQ(r.rowText(4).substr(4, 43), "Quellarbostrine Version 20Nov93 88328 bytes");
        EXPECT_EQ(r.screen().palette()[1], 17);
    });
    // The line was there 1 second after the key and must be gone by 1 + 4 = 5.
    rig.line("wait 4");
    rig.check([](Rig& r) { EXPECT_EQ(r.rowText(4).find("Version"), std::string::npos); });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

TEST(ScreenRig, WithoutAPaletteEveryPaletteCallBeeps)
{
    Rig rig({"--no-palette"}, knownCard);
    int before = 0;
    rig.line("wait 0.000001");
    rig.check([](Rig& r) { EXPECT_EQ(r.beeps(), 2); });
    rig.line("wait 15");
    // A later check reads this count, so only the beeps between the two are measured.
    rig.check([&before](Rig& r) { before = r.beeps(); });
    rig.lines("key Z\nwait 1");
    rig.check([&before](Rig& r) {
        EXPECT_EQ(r.beeps(), before + 2);
        // The number in the state still goes from 17 to 16, though the screen keeps its default
        // palette.
        EXPECT_EQ(r.state().paperPalette, 16);
        EXPECT_EQ(r.screen().palette(), TextScreen::defaultPalette);
    });
    EXPECT_EQ(rig.run(), 0) << rig.error();
}

}  // namespace
}  // namespace zemo
