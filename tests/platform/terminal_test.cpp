/*
 * Checks the terminal layer from its pure parts up to whole processes: bytes decoded into keys,
 * display colours mapped to what a terminal can show, pages turned into escape sequences, and a
 * child process run on a pseudo-terminal. The key and colour tests are tables of inputs and
 * expected results. The presenter tests draw on a text screen, ask for a frame and compare the
 * bytes sent, which depend on the frames the same presenter drew before. The pseudo-terminal tests
 * follow a handshake: the child shows a mark, the parent waits for it, then sends a key, a signal,
 * a resize or a hang-up, and checks the exit status, the bytes seen and the terminal modes.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/real_clock.h"
#include "platform/terminal/colours.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/terminal.h"
#include "platform/child_terminal.h"
#include "support/pty.h"
#include "support/vt_screen.h"

namespace zemo::terminal {
namespace {

using Keys = std::vector<std::string>;

std::string ext(int code) { return extendedKey(code); }

// Runs a decoder over a complete input. The call to expire() stands for the time-out after the
// last byte: it turns a held lone Esc into a key and drops a sequence that was cut off.
Keys decodeAll(const std::string& bytes)
{
    KeyDecoder d;
    Keys keys;
    d.feed(bytes, keys);
    d.expire(keys);
    return keys;
}

// ---------------------------------------------------------------- keys

TEST(TerminalKeys, DecodesWhatTerminalsSend)
{
    struct Case {
        const char* what;
        std::string bytes;
        Keys keys;
    };
    // Extended keys are expected as PC scan codes, so several sequences share one result. A hex
    // escape in a literal takes in all the hex digits after it: "\x1b[A" is fine because [ ends
    // it, but Esc followed directly by a letter from A to F would need the literal split. The
    // Ctrl-Space input is built with a count because a plain literal would end at its zero byte.
    const std::vector<Case> cases{
        {"letter", "p", {"p"}},
        {"Enter from CR", "\r", {"\r"}},
        {"Enter from LF", "\n", {"\r"}},
        {"Backspace from DEL", "\x7f", {"\b"}},
        {"Backspace from BS", "\b", {"\b"}},
        {"Tab", "\t", {"\t"}},
        {"lone Esc", "\x1b", {"\x1b"}},
        {"Esc, then Up", "\x1b\x1b[A", {"\x1b", ext(scan::up)}},
        {"cursor keys", "\x1b[A\x1b[B\x1b[D\x1b[C", {ext(72), ext(80), ext(75), ext(77)}},
        {"cursor keys, application mode", "\x1bOA\x1bOB\x1bOD\x1bOC", {ext(72), ext(80), ext(75), ext(77)}},
        {"Home, four forms", "\x1b[H\x1b[1~\x1bOH\x1b[7~", {ext(71), ext(71), ext(71), ext(71)}},
        {"End, four forms", "\x1b[F\x1b[4~\x1bOF\x1b[8~", {ext(79), ext(79), ext(79), ext(79)}},
        {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {ext(73), ext(81), ext(82), ext(83)}},
        {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
        {"F1-F5 as CSI ~", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {ext(59), ext(60), ext(61), ext(62), ext(63)}},
        {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {ext(64), ext(65), ext(66), ext(67), ext(68)}},
        {"F11 F12", "\x1b[23~\x1b[24~", {ext(133), ext(134)}},
        {"linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {ext(59), ext(60), ext(61), ext(62), ext(63)}},
        {"modifiers dropped", "\x1b[1;5A\x1b[1;2P\x1b[15;3~\x1bO2Q", {ext(72), ext(59), ext(63), ext(60)}},
        {"rxvt shifted and ctrl forms", "\x1b[3$\x1b[5^\x1b[2@", {ext(83), ext(73), ext(82)}},
        {"keypad Enter", "\x1bOM", {"\r"}},
        {"UTF-8 with a code page 437 code", "\xc3\xa9\xe2\x96\x91", {std::string(1, '\x82'), std::string(1, '\xb0')}},
        {"UTF-8 without one", "\xe2\x82\xac", {}},
        {"UTF-8 glyph of a control code is not a key", "\xe2\x99\xaa", {}},
        {"unknown CSI dropped whole", "\x1b[Z\x1b[99~\x1b[1;2q", {}},
        {"Alt combination dropped", "\x1bx", {}},
        {"broken sequence, rest read on", "\x1b[12\rx", {"\r", "x"}},
        {"cut-off sequence dropped", "\x1b[1;5", {}},
        {"stray bytes", "\xff\x80\xc3x", {"x"}},
        {"Ctrl-Space dropped", std::string(1, '\0'), {}},
        {"keys in a stream", "a\x1b[Bb", {"a", ext(80), "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.what;
}

TEST(TerminalKeys, WaitsForTheRestOfAKey)
{
    struct Case {
        std::vector<std::string> parts;  // bytes as they arrive, one read each
        // What feed() gives out by itself, before any time-out.
        Keys beforeExpiry;
        // Whether bytes are still held after the last part. It is true even where expiry then
        // yields nothing, as for "\x1b[", which is dropped.
        bool pending;
        Keys afterExpiry;
    };
    const std::vector<Case> cases{
        {{"\x1b", "[", "A"}, {ext(scan::up)}, false, {}},
        {{"\x1b[1", "5~"}, {ext(63)}, false, {}},
        {{"\xc3", "\xa9"}, {std::string(1, '\x82')}, false, {}},
        {{"\x1b"}, {}, true, {"\x1b"}},
        {{"q\x1b"}, {"q"}, true, {"\x1b"}},
        {{"\x1b["}, {}, true, {}},
        {{"\xe2\x96"}, {}, true, {}},
    };
    for (const Case& c : cases) {
        // One decoder takes in all the parts, since the state it keeps between reads is what is
        // tested.
        KeyDecoder d;
        Keys keys;
        for (const std::string& part : c.parts)
            d.feed(part, keys);
        EXPECT_EQ(keys, c.beforeExpiry) << c.parts.front();
        EXPECT_EQ(d.pending(), c.pending);
        // The decoder adds to the list it is given, so the list is emptied to leave only what
        // expire() brings.
        keys.clear();
        d.expire(keys);
        EXPECT_EQ(keys, c.afterExpiry);
        // Expiry must leave nothing held, or old bytes would be joined to the next key.
        EXPECT_FALSE(d.pending());
    }
}

TEST(TerminalKeys, AnEndlessSequenceIsNotHeld)
{
    KeyDecoder d;
    Keys keys;
    // Opens a CSI sequence; the digits that follow are valid parameter bytes, so none of them may
    // come out as a key.
    d.feed("\x1b[", keys);
    for (int i = 0; i < 100000; ++i)
        d.feed("1111111111", keys);  // a megabyte of parameters, never ended
    EXPECT_TRUE(keys.empty());
    // The ~ ends the overlong sequence and goes with it, so p is the first byte read as a key
    // again.
    d.feed("~p", keys);
    EXPECT_EQ(keys, Keys{"p"}) << "read on after it";
}

TEST(TerminalKeys, RandomBytesGiveOnlyWholeKeys)
{
    // A default-constructed generator has a fixed seed, so each run of the test sees the same
    // strings and a failure can be repeated.
    std::minstd_rand rng;
    // Mostly the bytes that sequences are built from, with both bytes of one UTF-8 character and
    // the first two of a three-byte one, so that twelve random picks often form whole, broken and
    // cut-off sequences.
    const std::string alphabet = "\x1b[O;~$^@0123456789ABCDHFPQRSMabc\r\n\x7f\xc3\xa9\xe2\x96";
    for (int run = 0; run < 2000; ++run) {
        std::string bytes;
        for (int i = 0; i < 12; ++i)
            bytes += alphabet[rng() % alphabet.size()];
        for (const std::string& k : decodeAll(bytes)) {
            ASSERT_FALSE(k.empty());
            // A leading zero byte marks an extended key, which is that zero and a scan code; other
            // keys are a single byte.
            if (k[0] == '\0') {
                ASSERT_EQ(k.size(), 2u);
                // Without the cast, codes 133 and 134 would come out negative where char is
                // signed.
                const int code = static_cast<unsigned char>(k[1]);
                // The codes the decoding table expects: 59 to 68 for F1 to F10, 133 and 134 for
                // F11 and F12, and 71 to 83 for the cursor block. The gaps at 74, 76 and 78 belong
                // to no key in that table.
                EXPECT_TRUE((code >= 59 && code <= 68) || code == 133 || code == 134 ||
                            (code >= 71 && code <= 83 && code != 74 && code != 76 && code != 78))
                    << code;
            } else {
                ASSERT_EQ(k.size(), 1u);
                // Enter is reported as CR even when the terminal sends LF, so an LF here means a
                // byte got past that conversion.
                EXPECT_NE(k[0], '\n');
            }
        }
    }
}

// ---------------------------------------------------------------- colours

TEST(TerminalColours, EgaDisplayColours)
{
    // A display colour has six bits: 0 to 2 add 0xAA to blue, green and red, and 3 to 5 add 0x55
    // to the same three. Colour 20 is 16 + 4, so red gets 0xAA and green 0x55, which makes brown;
    // 36 is 32 + 4, so red gets both and reaches 0xFF.
    struct Case {
        int colour;
        Rgb rgb;
    };
    const std::vector<Case> cases{
        {0, {0x00, 0x00, 0x00}},  {1, {0x00, 0x00, 0xAA}},  {7, {0xAA, 0xAA, 0xAA}},
        {20, {0xAA, 0x55, 0x00}}, {17, {0x00, 0x55, 0xAA}}, {42, {0x55, 0xAA, 0x55}},
        {56, {0x55, 0x55, 0x55}}, {63, {0xFF, 0xFF, 0xFF}}, {36, {0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(egaRgb(c.colour), c.rgb) << c.colour;
}

TEST(TerminalColours, NearestOf256)
{
    // A cube entry is 16 + 36r + 6g + b, with steps counted from 0. Brown 170,85,0 is nearest to
    // steps 3, 1 and 0, which gives 16 + 108 + 6 = 130. A grey wins where it lies closer than the
    // cube: 170 is 2 away from grey 168 but 5 away from cube step 175.
    struct Case {
        int colour;
        int nearest;
    };
    // cube steps 0 95 135 175 215 255; greys 8 + 10n from 232
    const std::vector<Case> cases{
        {0, 16},    // black: the cube's corner
        {63, 231},  // white
        {1, 19},    // 0,0,170 -> 0,0,175
        {20, 130},  // brown 170,85,0 -> 175,95,0
        {56, 240},  // 85,85,85 -> grey 88
        {7, 248},   // 170,170,170 -> grey 168
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearest256(egaRgb(c.colour)), c.nearest) << c.colour;
}

// A level is turned into thousandths and scaled back with a division that cuts off the fraction,
// so the first step has to round up. Level 1 is 3.92 thousandths: 3 would come back as 0, while 4
// gives 1020 / 1000 = 1.
TEST(TerminalColours, ThousandthsScaleBackToTheSameLevel)
{
    for (int level = 0; level <= 255; ++level) {
        const int t = thousandths(static_cast<std::uint8_t>(level));
        EXPECT_LE(t, 1000);
        EXPECT_EQ(t * 255 / 1000, level) << level;
    }
}

TEST(TerminalColours, ModeFromWhatTheTerminalSays)
{
    struct Case {
        ColourFacts facts;
        ColourMode mode;
    };
    // The rows show which fact wins. A colorTerm of truecolor or 24bit, or the first flag, gives
    // direct even when the second flag is set. The second flag gives settable if there are colours
    // to set, so 256 and 8 do and 0 does not. With neither flag, 256 colours give nearest256 and
    // 16 give basic.
    const std::vector<Case> cases{
        {{"truecolor", false, true, 256}, ColourMode::direct},
        {{"24bit", false, false, 8}, ColourMode::direct},
        {{"", true, false, 256}, ColourMode::direct},
        {{"", false, true, 256}, ColourMode::settable},
        {{"", false, true, 8}, ColourMode::settable},  // the linux console: bright by bold
        {{"", false, true, 0}, ColourMode::basic},
        {{"", false, false, 256}, ColourMode::nearest256},
        {{"", false, false, 16}, ColourMode::basic},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mode, chooseColourMode(c.facts)) << c.facts.colorTerm << c.facts.colours;
}

// ---------------------------------------------------------------- presenter

struct PresenterTest : ::testing::Test {
    // The page that the presenters of a test draw from. It keeps its contents, colours and cursor
    // between frames, so each test builds on what it has already printed.
    TextScreen screen;
    std::string out;

    // A presenter that has drawn the screen as it stands.
    Presenter drawn(ColourMode mode, int colours = 256)
    {
        Presenter p(mode, colours);
        p.frame(screen, 25, 80, out);
        // The first frame draws the whole page; its bytes are dropped so that a test sees just the
        // changes after it.
        out.clear();
        return p;
    }
    // Draws one more frame and returns its bytes alone. The presenter must be the same one as
    // before, since the result is the difference from what it last drew.
    std::string next(Presenter& p, int rows = 25, int columns = 80)
    {
        out.clear();
        p.frame(screen, rows, columns, out);
        return out;
    }
};

TEST_F(PresenterTest, SendsOnlyTheChangedCell)
{
    screen.setColor(15, 1);
    screen.clear();
    Presenter p = drawn(ColourMode::direct);
    EXPECT_EQ(next(p), "") << "nothing changed";

    screen.locate(3, 10);
    screen.print("A");
    // The frame moves to the cell, resets the look before setting colours, and ends with a reset,
    // so that nothing the terminal prints later takes on the cell's colours. Attribute 15 is white
    // and attribute 1 is 0,0,170.
    EXPECT_EQ(next(p), "\x1b[3;10H\x1b[0;38;2;255;255;255;48;2;0;0;170mA\x1b[0m");

    screen.locate(3, 10);
    screen.print("A");
    EXPECT_EQ(next(p), "") << "rewritten with the same look";

    // Columns 79 and 80 are the last two of the row, so the run also reaches the right edge.
    screen.locate(7, 79);
    // Adding 16 to a foreground makes it blink: 16 + 12 is light red with the SGR code 5 in front.
    screen.setColor(16 + 12, 0);
    screen.print("xy");  // two cells in a row: one move, one colour change
    EXPECT_EQ(next(p), "\x1b[7;79H\x1b[0;5;38;2;255;85;85;48;2;0;0;0mxy\x1b[0m");
}

TEST_F(PresenterTest, DrawsEveryCodeAsItsGlyph)
{
    struct Case {
        int code;
        const char* utf8;
    };
    // Includes codes that a terminal would act on if they were sent raw, such as 15 and 22, and
    // the two that look blank: 0 goes out as a space and 255 as a no-break space.
    const std::vector<Case> cases{
        {0, " "}, {4, "\u2666"}, {15, "\u263C"}, {16, "\u25BA"}, {17, "\u25C4"}, {22, "\u25AC"},
        {127, "\u2302"}, {176, "\u2591"}, {196, "\u2500"}, {218, "\u250C"}, {220, "\u2584"},
        {223, "\u2580"}, {254, "\u25A0"}, {255, "\u00A0"}, {65, "A"},
    };
    screen.setColor(7, 0);
    screen.clear();
    Presenter p = drawn(ColourMode::basic, 16);
    for (const Case& c : cases) {
        screen.locate(1, 1);
        screen.print(cp(c.code == 0 ? 'Z' : 0));  // a different cell first, so the code is a change
        // The result is ignored; the call makes the presenter remember the filler cell, so that
        // the code under test is a difference to send.
        next(p);
        // Printing moved the cursor on, so it has to be set back to the same cell.
        screen.locate(1, 1);
        screen.print(cp(c.code));
        EXPECT_EQ(next(p), std::string{"\x1b[1;1H\x1b[0;37;40m"} + c.utf8 + "\x1b[0m") << c.code;
    }
}

TEST_F(PresenterTest, BasicColoursInTheTerminalsOrder)
{
    // PC colours count blue as 1, green as 2 and red as 4, while a terminal counts red as 1 and
    // blue as 4, so those two bits change places. Colour 6 is green and red, which becomes 3 and
    // so 33 as a foreground; background 3 becomes 6 and so 46. Colours from 8 up are the bright
    // ones: 12 becomes 91 with sixteen colours, and 14 becomes bold and 33 with eight.
    struct Case {
        int fg;
        int bg;
        int colours;
        const char* sgr;
    };
    const std::vector<Case> cases{
        {1, 0, 16, "\x1b[0;34;40m"},     // PC blue is the terminal's colour 4
        {6, 1, 16, "\x1b[0;33;44m"},     // brown on blue
        {12, 4, 16, "\x1b[0;91;41m"},    // light red on red
        {14, 3, 8, "\x1b[0;1;33;46m"},   // yellow by bold where there are only eight
        {16 + 7, 0, 16, "\x1b[0;5;37;40m"},  // blinking
    };
    for (const Case& c : cases) {
        // The expected bytes start with a move to 1;1, so each case needs the cursor back at the
        // top left after the mark of the case before.
        screen.init();
        Presenter p = drawn(ColourMode::basic, c.colours);
        screen.setColor(c.fg, c.bg);
        screen.print("#");
        EXPECT_EQ(next(p), std::string{"\x1b[1;1H"} + c.sgr + "#\x1b[0m") << c.fg << " on " << c.bg;
    }
}


// How many cursor moves to the start of a row ("ESC [ row ;1H") a frame holds.
int rowStarts(const std::string& frame)
{
    int n = 0;
    for (std::size_t at = frame.find("\x1b["); at != std::string::npos; at = frame.find("\x1b[", at + 1)) {
        std::size_t i = at + 2;
        const std::size_t digits = i;
        while (i < frame.size() && frame[i] >= '0' && frame[i] <= '9')
            ++i;
        // At least one digit must come first, and the text after the digits must be exactly ";1H".
        // So "12;1H" counts, while "12;10H" does not, because its next three characters are ";10".
        // A match cut off by the end of the frame compares unequal.
        if (i > digits && frame.compare(i, 3, ";1H") == 0)
            ++n;
    }
    return n;
}

TEST_F(PresenterTest, PaletteChangeRedrawsItsCellsOnly)
{
    screen.setColor(15, 1);
    screen.clear();  // 2000 cells of paper
    screen.setColor(7, 0);
    screen.locate(4, 1);
    screen.print(std::string(80, ' '));  // one black row
    // In both modes a cell's bytes carry the colour itself, so a palette change can only be shown
    // by writing the cells again.
    for (const ColourMode mode : {ColourMode::direct, ColourMode::nearest256}) {
        // Sets attribute 1 to black before the first draw. Without this the second pass would
        // start with the 42 left by the first, and the change below would be none.
        screen.setPalette(1, 0);
        Presenter p = drawn(mode);
        screen.setPalette(1, 42);
        const std::string f = next(p);
        // The same paper colour as each mode writes it: as red, green and blue for direct, and as
        // an index into the 256 colours for the other.
        const std::string paper = mode == ColourMode::direct ? "48;2;85;170;85" : "48;5;" + std::to_string(nearest256(egaRgb(42)));
        EXPECT_NE(f.find(paper), std::string::npos);
        // the 24 paper rows redrawn, each with one move to its start; the black row untouched
        EXPECT_EQ(rowStarts(f), 24);
        // Row 4 has background 0 in all 80 columns, so the new paper colour does not touch it.
        EXPECT_EQ(f.find("\x1b[4;1H"), std::string::npos);
        screen.setPalette(7, 7);
        EXPECT_EQ(next(p), "") << "an attribute nothing uses";
    }
}

TEST_F(PresenterTest, SettableTerminalGetsItsColoursSetInstead)
{
    screen.setColor(15, 1);
    screen.clear();
    // Made by hand instead of with drawn(), because the bytes of the first frame are checked here.
    Presenter p(ColourMode::settable, 256);
    p.frame(screen, 25, 80, out);
    // the first frame sets all sixteen, attribute 6 as brown
    EXPECT_NE(out.find("\x1b]4;3;rgb:aa/55/00\x1b\\"), std::string::npos);
    screen.setPalette(1, 42);
    // Attribute 1 is PC blue, which is colour 4 in the terminal's order, so the sequence names 4.
    // Display colour 42 is 0x55, 0xAA, 0x55.
    EXPECT_EQ(next(p), "\x1b]4;4;rgb:55/aa/55\x1b\\") << "no cell rewritten";
    // Gives back all sixteen colours by index, as the first frame set them all. A direct presenter
    // sends colours with its cells and so has no palette to restore.
    EXPECT_EQ(p.paletteRestore(), "\x1b]104;0;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15\x1b\\");
    EXPECT_EQ(Presenter(ColourMode::direct).paletteRestore(), "");
}

TEST_F(PresenterTest, ShowsTheVisiblePageOnly)
{
    Presenter p = drawn(ColourMode::direct);
    // The first number is the page written to and the second the page shown, so the text goes to
    // page 1 while page 0 stays in view.
    screen.setPages(1, 0);
    screen.print("hidden");
    EXPECT_EQ(next(p), "");
    // Now page 1 is shown as well, and the text printed earlier appears without being printed
    // again.
    screen.setPages(1, 1);
    EXPECT_NE(next(p).find("hidden"), std::string::npos);
}

TEST_F(PresenterTest, TooSmallATerminalIsToldSo)
{
    screen.print("Track");
    Presenter p(ColourMode::direct);
    // The width is enough and the height is one row short, so either measure alone brings up the
    // notice.
    p.frame(screen, 23, 100, out);
    EXPECT_NE(out.find(sizeNotice(23, 100)), std::string::npos);
    EXPECT_EQ(sizeNotice(23, 100), "zemotra needs a terminal of at least 80x24; this one is 100x23");
    EXPECT_EQ(out.find("Track"), std::string::npos);
    // The notice stands on the middle row, (23 + 1) / 2 = 12. Zero, as checked further down, means
    // that no notice is showing.
    EXPECT_EQ(p.noticeRow(), 12);
    out.clear();
    p.frame(screen, 23, 100, out);
    EXPECT_EQ(out, "") << "said once";
    // 24 rows is the smallest height accepted. The notice has overwritten the terminal, so the
    // whole page must be sent although the page itself did not change.
    p.frame(screen, 24, 100, out);
    EXPECT_NE(out.find("Track"), std::string::npos) << "all drawn again once it fits";
    EXPECT_EQ(p.noticeRow(), 0);
}

TEST_F(PresenterTest, TheNoticeFitsTheTerminalsWidth)
{
    struct Case {
        int rows;
        int columns;
        const char* notice;
        int row;
        int column;
    };
    // The long notice has 61 characters here, so at 79 columns it starts at (79 - 61) / 2 + 1 =
    // 10. At 60 columns it no longer fits, and the short one of 30 starts at (60 - 30) / 2 + 1 =
    // 16. At 20 columns the short one is cut to its first 20 characters and starts at 1.
    const std::vector<Case> cases{
        {30, 79, "zemotra needs a terminal of at least 80x24; this one is 79x30", 15, 10},
        {20, 60, "zemotra needs 80x24, not 60x20", 10, 16},  // the short form where the long one is too wide
        {5, 20, "zemotra needs 80x24,", 3, 1},               // cut where even that is
        {1, 1, "z", 1, 1},
    };
    for (const Case& c : cases) {
        // A new presenter for each size, so that the notice is not held back as already said.
        Presenter p(ColourMode::direct);
        out.clear();
        p.frame(screen, c.rows, c.columns, out);
        EXPECT_EQ(sizeNotice(c.rows, c.columns), c.notice);
        EXPECT_NE(out.find("\x1b[" + std::to_string(c.row) + ";" + std::to_string(c.column) + "H" + c.notice),
                  std::string::npos)
            << c.columns << "x" << c.rows << ": " << out;
    }
}

TEST_F(PresenterTest, TwentyFourRowsShowRowTwentyFiveWhileItHoldsSomething)
{
    screen.setColor(7, 0);
    screen.clear();
    screen.locate(24, 1);
    screen.print("AAAA");
    Presenter p(ColourMode::basic, 16);
    p.frame(screen, 24, 80, out);
    EXPECT_EQ(p.shownRows(), 24);
    EXPECT_NE(out.find("\x1b[24;1HAAAA"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "nothing below the terminal's last row";
    // Something on row 25: it takes row 24's place, and gives it back once it is blank again.
    screen.locate(25, 1);
    screen.print("BBBB");
    // Only the four cells that differ between the two rows are sent, since the rest of both rows
    // is equally blank.
    EXPECT_EQ(next(p, 24), "\x1b[24;1H\x1b[0;37;40mBBBB\x1b[0m");
    screen.locate(25, 1);
    screen.setColor(7, 1);
    screen.print("    ");  // blanks, whatever their colour
    // Row 25 has a blue background here and still counts as blank, so what decides is its
    // characters. Row 24 comes back with its own text and colours.
    EXPECT_EQ(next(p, 24), "\x1b[24;1H\x1b[0;37;40mAAAA\x1b[0m");
    EXPECT_EQ(next(p, 24), "") << "nothing more to send";
}

TEST_F(PresenterTest, ALargerTerminalShowsThePageInTheMiddle)
{
    struct Case {
        int rows;
        int columns;
        const char* first;  // where the top left cell goes
        const char* last;   // and the bottom right one
        int contentRows;
    };
    // The margins are half the spare space, rounded down: at 30 by 100 they are 2 rows and 10
    // columns, so the page runs from 3;11 to 27;90. At 26 by 81 both halves round to 0.
    // contentRows counts from the top of the terminal, so the upper margin is included: 2 + 25 =
    // 27.
    const std::vector<Case> cases{
        {25, 80, "\x1b[1;1H", "\x1b[25;80H", 25},
        {30, 100, "\x1b[3;11H", "\x1b[27;90H", 27},
        {26, 81, "\x1b[1;1H", "\x1b[25;80H", 25},
        {24, 120, "\x1b[1;21H", "\x1b[24;100H", 24},  // row 25 on row 24
    };
    for (const Case& c : cases) {
        screen.setColor(7, 0);
        screen.clear();
        Presenter p(ColourMode::basic, 16);
        out.clear();
        p.frame(screen, c.rows, c.columns, out);
        screen.locate(1, 1);
        screen.print("A");
        // The very last cell of the page: printing there must not scroll, or the A would be gone
        // from the top left.
        screen.locate(25, 80);
        screen.print("Z");
        const std::string f = next(p, c.rows, c.columns);
        EXPECT_NE(f.find(std::string(c.first) + "\x1b[0;37;40mA"), std::string::npos) << c.columns << "x" << c.rows << f;
        // Z has the same colours as A, so after the move it follows at once without a second
        // colour sequence.
        EXPECT_NE(f.find(std::string(c.last) + "Z"), std::string::npos) << c.columns << "x" << c.rows << f;
        EXPECT_EQ(p.contentRows(), c.contentRows);
    }
}

TEST_F(PresenterTest, WithoutUtf8LinesAndBlocksComeFromTheLineDrawingSetAndTheRestIsAscii)
{
    Sequences seq;
    seq.enterLineDrawing = "\x1b(0";
    seq.exitLineDrawing = "\x1b(B";
    // A readable marker instead of real control bytes, so that it can be found in the output.
    seq.enableLineDrawing = "[enacs]";
    // The string holds pairs: the VT100 name of a line-drawing character, then the byte to send
    // for it. Here both are the same letter.
    Characters xterm{false, "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
    // Every code page 437 code, in every form the terminal may lack.
    for (int code = 0; code < 256; ++code) {
        // Lays the codes out 80 to a row: code 255 lands on row 1 + 3 = 4, column 1 + 15 = 16.
        screen.locate(1 + code / 80, 1 + code % 80);
        screen.print(cp(code));
    }
    // Once with a line-drawing set and once with none, where plain ASCII has to do for everything.
    for (const Characters& chars : {xterm, Characters{false, ""}}) {
        Presenter p(ColourMode::basic, 16, seq, chars);
        out.clear();
        p.frame(screen, 25, 80, out);
        for (const char c : out)
            ASSERT_LT(static_cast<unsigned char>(c), 128u) << "code " << static_cast<int>(c);
        if (chars.lineDrawing.empty()) {
            EXPECT_EQ(out.find(seq.enterLineDrawing), std::string::npos);
        } else {
            // A search back from position 0 can match only at the very start, so together with the
            // next check this says the marker is in the frame but is not its first bytes.
            EXPECT_EQ(out.rfind("[enacs]", 0), std::string::npos);
            EXPECT_NE(out.find("[enacs]"), std::string::npos) << "the set made ready first";
            // If the last switch into the set were not followed by one out of it, later letters on
            // the terminal would show as lines.
            EXPECT_GT(out.rfind(seq.exitLineDrawing), out.rfind(seq.enterLineDrawing)) << "left before the frame ends";
        }
    }
    struct Case {
        int code;
        const char* withSet;
        const char* without;
    };
    const std::vector<Case> cases{
        {218, "\x1b(0l\x1b(B", "+"}, {196, "\x1b(0q\x1b(B", "-"}, {179, "\x1b(0x\x1b(B", "|"},
        {205, "\x1b(0q\x1b(B", "="}, {177, "\x1b(0a\x1b(B", "%"},
        {219, "#", "#"}, {176, ":", ":"},  // xterm's set lacks the block and the board
        {220, " ", " "},  {223, " ", " "},  // half blocks: the cell's background alone
        {254, "#", "#"},  {4, "*", "*"}, {16, ">", ">"}, {17, "<", "<"}, {127, "^", "^"}, {240, "=", "="},
        {249, ".", "."},  {130, "e", "e"}, {65, "A", "A"}, {0, " ", " "},
    };
    for (const Case& c : cases) {
        for (const bool withSet : {true, false}) {
            screen.setColor(7, 0);
            screen.clear();
            Presenter p(ColourMode::basic, 16, seq, withSet ? xterm : Characters{false, ""});
            p.frame(screen, 25, 80, out);
            screen.locate(1, 1);
            // Something visible goes into the cell first, so that even a code drawn as a space is
            // a change the presenter has to send.
            screen.print(cp(c.code == 'Z' ? 'Y' : 'Z'));
            next(p);
            screen.locate(1, 1);
            screen.print(cp(c.code));
            EXPECT_EQ(next(p), std::string{"\x1b[1;1H\x1b[0;37;40m"} + (withSet ? c.withSet : c.without) + "\x1b[0m")
                << c.code << (withSet ? " with the set" : " without");
        }
    }
}

TEST_F(PresenterTest, PaletteGivenBackByTheTerminalsOwnReset)
{
    Sequences seq;
    // When the terminal has a reset sequence of its own, that one is sent in place of the sequence
    // listing sixteen colours.
    seq.resetPalette = "\x1b]R";
    Presenter linux(ColourMode::settable, 8, seq);
    EXPECT_EQ(linux.paletteRestore(), "") << "nothing set yet";
    linux.frame(screen, 25, 80, out);
    EXPECT_EQ(linux.paletteRestore(), "\x1b]R");
}

TEST_F(PresenterTest, KnowsHowFarDownTheScreenGoes)
{
    struct Case {
        int row;  // a mark at this row, 0 for none
        int background;
        int contentRows;
    };
    // A row counts when it holds a mark or a background other than black. A blank black page gives
    // 0, a mark on row 10 gives 10, and a blue page without any text gives 25.
    const std::vector<Case> cases{{0, 0, 0}, {10, 0, 10}, {25, 0, 25}, {0, 1, 25}};
    for (const Case& c : cases) {
        screen.setColor(7, c.background);
        screen.clear();
        if (c.row) {
            screen.locate(c.row, 5);
            screen.print("x");
        }
        Presenter p = drawn(ColourMode::direct);
        EXPECT_EQ(p.contentRows(), c.contentRows) << c.row;
    }
}

// ---------------------------------------------------------------- on a pseudo-terminal

bool sameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The player's side in the child: a screen with a mark, waiting for a key.
[[noreturn]] void runWaiting()
{
    test::ChildTerminal child;
    TextScreen& screen = child.screen;
    std::unique_ptr<Terminal>& t = child.t;
    // The parent acts only after it has seen this word, so the terminal is already set up when the
    // signal or key comes.
    screen.print("READY");
    // Minus one waits without a time limit.
    const bool got = t->keys().waitForKey(-1);
    const std::string key = t->keys().poll();
    // The write is volatile, so the compiler must keep it although nothing reads the result. It
    // raises SIGSEGV while the terminal is still in raw mode.
    if (key == "s") {
        // a crash, as a fault in the player would be: a write to a page that allows none
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    }
    screen.locate(2, 1);
    screen.print(key == extendedKey(scan::up) ? "UP" : "OTHER");
    // Sends the answer out while the terminal is still up; the parent waits for this text.
    t->present();
    // _exit runs no destructors, so the terminal is taken down by hand to have its modes restored
    // first.
    t.reset();
    _exit(got && key == extendedKey(scan::up) ? 10 : 11);
}

// A sleep that a key may end, on the terminal's clock: without a key it runs
// its time; the key reader's thread ends it when a key comes.
[[noreturn]] void runKeyWake()
{
    test::ChildTerminal child;
    TextScreen& screen = child.screen;
    RealClock& clock = child.clock;
    std::unique_ptr<Terminal>& t = child.t;
    // The count of keys at this moment is the mark, and the parent has sent nothing yet, so this
    // 20 ms sleep must run its full time and report no key.
    const bool early = clock.sleepUntilKey(clock.nowMicros() + 20'000, clock.keysArrived());
    // Taken before READY is shown. The parent may send its key before the long sleep below has
    // begun, and against this older mark the key still counts as new.
    const std::uint64_t mark = clock.keysArrived();
    screen.print("READY");
    t->present();
    // Twenty seconds outlasts the parent's five-second limit, so the test can pass only if the key
    // ends the sleep.
    const bool woken = clock.sleepUntilKey(clock.nowMicros() + 20'000'000, mark);
    const std::string key = t->keys().poll();
    t.reset();
    _exit(!early && woken && key == "x" ? 10 : 11);
}

TEST(TerminalPty, AKeyEndsASleepThatAKeyMayEnd)
{
    testing::Pty pty;
    ASSERT_GE(pty.master, 0);
    pty.start(runKeyWake);
    ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
    EXPECT_TRUE(pty.send("x"));
    const int status = pty.endStatus(std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
}

TEST(TerminalPty, SignalsLeaveTheTerminalAsItWas)
{
    // A terminal with an alternate screen (xterm's) and one without (the Linux console's).
    for (const char* term : {"xterm-256color", "linux"})
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(term);
        const bool alternate = std::string(term) != "linux";
        testing::Pty pty;
        ASSERT_GE(pty.master, 0);
        // Read before the child starts, since the child changes the modes of this same terminal.
        // The parent reads them through its own slave descriptor, which still works after the
        // child has ended.
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        // TERM is set in the child alone and before its terminal is made, so the parent's
        // environment stays as it is for the other cases.
        pty.start([term] {
            setenv("TERM", term, 1);
            runWaiting();
        });
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5))) << sig;
        termios during{};
        tcgetattr(pty.slave, &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << "raw while it runs";
        EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still a signal";
        // From here on only the bytes sent while ending are collected, so the searches below
        // cannot match the start-up output.
        pty.seen.clear();
        pty.signal(sig);
        // The child must die of the signal itself, not exit normally after cleaning up, so that
        // whoever started it can see why it ended.
        const int status = pty.endStatus(std::chrono::seconds(5));
        // (under a sanitizer, its report ends a SIGSEGV with exit status 1, or with an abort)
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                    (sig == SIGSEGV && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
                    (sig == SIGSEGV && WIFEXITED(status) && WEXITSTATUS(status) != 0))
            << sig << " status " << status;
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_TRUE(sameModes(before, after)) << sig;
        const auto shown = pty.seen.find("\x1b[?25h");
        EXPECT_NE(shown, std::string::npos) << "cursor shown again after " << sig;
        if (alternate) {
            // The shell's screen back, nothing written on it.
            const auto back = pty.seen.find("\x1b[?1049l", shown);
            ASSERT_NE(back, std::string::npos) << "the shell's screen back after " << sig;
            EXPECT_EQ(pty.seen.find("READY", back), std::string::npos) << "the page left behind after " << sig;
        } else {
            // READY stands on row 1, so the first free row below the page is 2.
            EXPECT_NE(pty.seen.find("\x1b[2;1H"), std::string::npos) << "cursor below the screen after " << sig;
            EXPECT_EQ(pty.seen.find("\x1b[?1049"), std::string::npos) << "no alternate screen to leave";
        }
    }
}

// The player draws on the alternate screen; at its end the shell's screen is
// back, and what the player left standing on the page (the time-out prompt's
// words) is written below it, while a signal leaves nothing of the page.
[[noreturn]] void runPromptLeftStanding(bool keep)
{
    test::ChildTerminal child;
    TextScreen& screen = child.screen;
    std::unique_ptr<Terminal>& t = child.t;
    // Column 12 leaves eleven blanks before the text; the parent expects them to be kept in the
    // copied row.
    screen.locate(22, 12);
    screen.print("Check Drive Power/Cables - Response timeout!  Retry? (Y/N)  ");
    t->present();
    t->keys().waitForKey(-1);
    t->keys().poll();
    if (keep)
        t->keepPage();
    // Handed over before the terminal is taken down, since it is written only when the shell's
    // screen is back.
    t->setFarewell("zemotra: the last word\n");
    t.reset();
    _exit(10);
}

TEST(TerminalPty, TheShellsScreenComesBackWithThePageLeftStandingBelowIt)
{
    const std::string prompt = "           Check Drive Power/Cables - Response timeout!  Retry? (Y/N)";
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "the page kept" : "nothing kept");
        testing::Pty pty;
        ASSERT_GE(pty.master, 0);
        pty.start([keep] { runPromptLeftStanding(keep); });
        ASSERT_TRUE(pty.waitFor("(Y/N)", 0, std::chrono::seconds(5))) << pty.seen;
        test::VtScreen vt(25, 80);
        // Three lines leave the cursor on row 4, and that is where anything the player leaves
        // behind must begin.
        vt.feed("$ ls\r\nsongs\r\n$ zemotra\r\n");  // the shell's screen, before the player's bytes
        vt.feed(pty.seen);
        EXPECT_TRUE(vt.onAlternate());
        EXPECT_EQ(vt.row(22).rfind(prompt, 0), 0u) << vt.row(22);
        EXPECT_EQ(vt.row(1), std::string(80, ' ')) << "drawn on a screen of its own";
        // The emulator has already taken these bytes in; keeping them would play them a second
        // time in the feed below.
        pty.seen.clear();
        EXPECT_TRUE(pty.send("n"));
        const int status = pty.endStatus(std::chrono::seconds(5));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
        vt.feed(pty.seen);
        EXPECT_FALSE(vt.onAlternate());
        EXPECT_EQ(vt.row(1).rfind("$ ls ", 0), 0u) << vt.row(1);
        EXPECT_EQ(vt.row(2).rfind("songs ", 0), 0u) << vt.row(2);
        EXPECT_EQ(vt.row(3).rfind("$ zemotra ", 0), 0u) << vt.row(3);
        // Follows the rows written after the shell's own three. With the page kept, the prompt is
        // on 4, the last word on 5 and the cursor on 6; otherwise the last word is on 4 and the
        // cursor on 5. The blank rows above the prompt are not copied.
        int row = 4;
        if (keep) {
            EXPECT_EQ(vt.row(row).rfind(prompt + " ", 0), 0u) << vt.row(row);
            ++row;
        }
        EXPECT_EQ(vt.row(row).rfind("zemotra: the last word ", 0), 0u) << vt.row(row);
        ++row;
        EXPECT_EQ(vt.row(row), std::string(80, ' '));
        EXPECT_EQ(vt.cursorRow(), row);
        EXPECT_EQ(vt.oddities(), "");
    }
}

TEST(TerminalPty, CtrlCInterruptsAndAKeyArrives)
{
    {
        testing::Pty pty;
        termios before{};
        tcgetattr(pty.slave, &before);
        pty.start(runWaiting);
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
        // This is the byte Ctrl-C sends. The terminal driver turns it into SIGINT because signal
        // keys stay enabled in raw mode, so it never reaches the child as a key.
        EXPECT_TRUE(pty.send("\x03"));
        const int status = pty.endStatus(std::chrono::seconds(5));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_TRUE(sameModes(before, after));
    }
    {
        testing::Pty pty;
        termios before{};
        tcgetattr(pty.slave, &before);
        pty.start(runWaiting);
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
        // All three bytes of the Up key go in one write, and the child must see them as a single
        // key.
        EXPECT_TRUE(pty.send("\x1b[A"));
        EXPECT_TRUE(pty.waitFor("UP", 0, std::chrono::seconds(5)));
        const int status = pty.endStatus(std::chrono::seconds(5));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_TRUE(sameModes(before, after)) << "restored by the destructor";
    }
}

TEST(TerminalPty, ACrashLeavesTheTerminalAsItWas)
{
    testing::Pty pty;
    termios before{};
    tcgetattr(pty.slave, &before);
    pty.start(runWaiting);
    ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
    pty.seen.clear();
    // The letter that makes runWaiting write to the forbidden page. Unlike a SIGSEGV sent from
    // outside, this is a real fault inside the process.
    EXPECT_TRUE(pty.send("s"));
    const int status = pty.endStatus(std::chrono::seconds(5));
    // killed by the fault, or ended by the sanitizer's report of it (an exit status or an abort)
    EXPECT_TRUE((WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT)) ||
                (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << status;
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(sameModes(before, after));
    EXPECT_NE(pty.seen.find("\x1b[?25h"), std::string::npos);
}

TEST(TerminalPty, AnIgnoredInterruptStaysIgnored)
{
    testing::Pty pty;
    pty.start([] {
        signal(SIGINT, SIG_IGN);  // as nohup or a shell's background job starts it
        runWaiting();
    });
    ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
    // Sent while the child waits. If the terminal had replaced the ignored setting with a handler
    // of its own, the child would die here and never answer the key with UP.
    pty.signal(SIGINT);
    EXPECT_TRUE(pty.send("\x1b[A"));
    EXPECT_TRUE(pty.waitFor("UP", 0, std::chrono::seconds(5)));
    const int status = pty.endStatus(std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
}

// Clock ticks of CPU the process has used (user and system).
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in brackets and may itself hold spaces or brackets.
    // Starting two characters after the last closing bracket lands on field 3, which is why the
    // loop counts from 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stol(field);
    return ticks;
}

TEST(TerminalPty, AHangUpEndsTheWaitForAKey)
{
    {
        testing::Pty pty;
        pty.start(runWaiting);
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
        // Closing the master side hangs up the terminal, and the kernel sends SIGHUP to the child.
        close(pty.master);
        // Marks the descriptor as closed, so that its old number is not used again.
        pty.master = -1;
        const int status = pty.endStatus(std::chrono::seconds(5));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
    {
        // Told to outlive its terminal (nohup): it waits on, without spinning.
        testing::Pty pty;
        pty.start([] {
            signal(SIGHUP, SIG_IGN);
            runWaiting();
        });
        ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
        close(pty.master);
        pty.master = -1;
        // Lets the child get over the hang-up, so that the work of handling it is not counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = cpuTicks(pty.pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // With WNOHANG, 0 means the child exists and has not ended; its process id would mean it
        // had.
        EXPECT_EQ(waitpid(pty.pid, nullptr, WNOHANG), 0) << "still waiting";
        // A fifth of a second of CPU is allowed, which is 20 ticks at 100 ticks a second. A loop
        // reading a hung-up terminal gets its answer at once each time and would use close to the
        // whole second.
        EXPECT_LT(cpuTicks(pty.pid) - before, sysconf(_SC_CLK_TCK) / 5) << "a second of waiting costs no CPU";
    }
}

TEST(TerminalPty, RedrawsWhenResized)
{
    testing::Pty pty;
    pty.start(runWaiting);
    ASSERT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
    winsize small{};
    small.ws_row = 20;
    small.ws_col = 70;
    // Setting the size through the master makes the kernel send SIGWINCH to the child, which is
    // waiting for a key and has to redraw from within that wait.
    ioctl(pty.master, TIOCSWINSZ, &small);
    EXPECT_TRUE(pty.waitFor(sizeNotice(20, 70), 0, std::chrono::seconds(5)));
    // Drops the earlier READY, so that the last wait can be met only by a page drawn again after
    // the notice.
    pty.seen.clear();
    winsize full{};
    full.ws_row = 25;
    full.ws_col = 80;
    ioctl(pty.master, TIOCSWINSZ, &full);
    EXPECT_TRUE(pty.waitFor("READY", 0, std::chrono::seconds(5)));
}

TEST(TerminalPty, TheProgramLeavesTheTerminalAsItWas)
{
    testing::Pty pty;
    termios before{};
    tcgetattr(pty.slave, &before);
    // Runs the built program itself in place of a test function. If it cannot be started, the
    // child ends with 98, which the status check below does not accept.
    pty.start([] {
        execl(ZEMO_BINARY, ZEMO_BINARY, static_cast<char*>(nullptr));
        _exit(98);
    });
    pty.pump(std::chrono::milliseconds(500));  // let it run a while (or end by itself)
    pty.signal(SIGTERM);
    const int status = pty.endStatus(std::chrono::seconds(5));
    // Both endings are allowed: the program may have finished by itself with 0 during the half
    // second, or it dies of the signal. In either case the modes must match those read before the
    // start.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << status;
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(sameModes(before, after));
}

}  // namespace
}  // namespace zemo::terminal
