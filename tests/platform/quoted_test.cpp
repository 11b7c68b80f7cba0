#include <gtest/gtest.h>

#include <string>

#include "platform/quoted.h"

namespace zemo {
namespace {

TEST(Quoted, ANameIsShownOnOneLineWithNothingTheTerminalWouldAct)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"album.cue", "\"album.cue\""},
        {"Café Noir/01 – Intro.flac", "\"Café Noir/01 – Intro.flac\""},  // UTF-8 stays
        {"a\nb", "\"a\\x0ab\""},
        {"\x1b[2Jgone", "\"\\x1b[2Jgone\""},
        {std::string("cut\0here", 8), "\"cut\\x00here\""},  // a NUL does not end the line
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"caf\xe9.cue", "\"caf\\xe9.cue\""},  // Latin-1
        {"\xc0\xaf", "\"\\xc0\\xaf\""},      // an overlong slash
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
        {"\xc2\x9b" "31m", "\"\\xc2\\x9b31m\""},  // the C1 control sequence introducer
        {"end\xe2\x82", "\"end\\xe2\\x82\""},     // cut off
        {"\x7f", "\"\\x7f\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quotedName(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace zemo
