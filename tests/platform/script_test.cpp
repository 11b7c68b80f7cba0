/*
 * Checks the path of a test script from its text to the keys and timed actions it causes. Lines
 * are parsed into items, bad lines raise an error naming their place, and a script file is vetted
 * before it is read. Keys pass through the function key assignments into a bounded queue that the
 * program polls. The clock is virtual: waiting moves it forward at once, the runner's items fall
 * due on the way, and a script with nothing left to come ends by throwing ScriptEnded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/function_keys.h"
#include "platform/headless/script.h"
#include "platform/headless/scripted_keys.h"

namespace zemo {
namespace {

using Kind = ScriptItem::Kind;

// The codes in this file are those of the PC's extended keys, such as 59 for F1 and 72 for Up.
std::string ext(int code) { return extendedKey(code); }

TEST(ScriptParser, ReadsEveryKindOfLine)
{
    // The defaults stand for fields a line does not set. They are compared as well, so an item
    // that fills a field foreign to its kind fails.
    struct Case {
        const char* line;
        Kind kind;
        std::int64_t micros = 0;
        std::vector<std::string> keys = {};
        std::string text = {};
        std::string argument = {};
        int drive = 0;
        bool on = false;
    };
    // Names such as Esc turn into one key each, while type splits its text into single characters,
    // blanks included. File names keep inner blanks, and a fault's value stays as written, E0 or
    // 0x11, in argument. The carriage return after the last line must be ignored, as a file with
    // CR LF line ends would have it.
    const Case cases[] = {
        { "wait 3", Kind::wait, 3000000 },
        { "wait 0.25", Kind::wait, 250000 },
        { "wait  1.5  ", Kind::wait, 1500000 },
        { "key P", Kind::keys, 0, { "P" } },
        { "key Esc Enter Space Backspace Tab", Kind::keys, 0, { "\x1b", "\r", " ", "\b", "\t" } },
        { "key F1 F10 F11 F12", Kind::keys, 0, { ext(59), ext(68), ext(133), ext(134) } },
        { "key Up Down Left Right", Kind::keys, 0, { ext(72), ext(80), ext(75), ext(77) } },
        { "key Home End PgUp PgDn Ins Del", Kind::keys, 0,
            { ext(71), ext(79), ext(73), ext(81), ext(82), ext(83) } },
        { "key q 1 ?", Kind::keys, 0, { "q", "1", "?" } },
        { "key \xc3\xbc", Kind::keys, 0, { "\x81" } }, // u-umlaut is code 129
        { "type 12 a", Kind::keys, 0, { "1", "2", " ", "a" } },
        { "screen out/s.txt", Kind::screen, 0, {}, "out/s.txt" },
        { "attrs a b.txt", Kind::attrs, 0, {}, "a b.txt" },
        { "palette p.txt", Kind::palette, 0, {}, "p.txt" },
        { "drive 3 insert", Kind::driveInsert, 0, {}, "", "", 3 },
        { "drive 0 insert 3:00,4:10.20", Kind::driveInsert, 0, {}, "3:00,4:10.20" },
        { "drive 7 eject", Kind::driveEject, 0, {}, "", "", 7 },
        { "drive 1 power off", Kind::drivePower, 0, {}, "", "", 1, false },
        { "drive 1 power on", Kind::drivePower, 0, {}, "", "", 1, true },
        { "drive 0 fault silent", Kind::driveFault, 0, {}, "silent" },
        { "drive 0 fault silent-at E0", Kind::driveFault, 0, {}, "silent-at", "E0" },
        { "drive 0 fault silent-at 0x11", Kind::driveFault, 0, {}, "silent-at", "0x11" },
        { "drive 0 fault short", Kind::driveFault, 0, {}, "short" },
        { "drive 0 fault noise", Kind::driveFault, 0, {}, "noise" },
        { "drive 0 fault bad-disc", Kind::driveFault, 0, {}, "bad-disc" },
        { "drive 0 fault not-ready 2.5", Kind::driveFault, 0, {}, "not-ready", "2.5" },
        { "drive 2 fault laser-low 10", Kind::driveFault, 0, {}, "laser-low", "10", 2 },
        { "drive 2 fault laser-stopped 80", Kind::driveFault, 0, {}, "laser-stopped", "80", 2 },
        { "drive 0 fault none", Kind::driveFault, 0, {}, "none" },
        { "card remove", Kind::cardRemove },
        { "card insert\r", Kind::cardInsert },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh item for each row keeps fields set by the row before from hiding a missing
        // assignment.
        ScriptItem item;
        ASSERT_TRUE(parseScriptLine(c.line, "s.txt", 4, item));
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.micros, c.micros);
        EXPECT_EQ(item.keys, c.keys);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.argument, c.argument);
        EXPECT_EQ(item.drive, c.drive);
        EXPECT_EQ(item.on, c.on);
        EXPECT_EQ(item.line, 4);
    }
}

TEST(ScriptParser, SkipsBlankLinesAndComments)
{
    // False means that the line holds no item; a bad line throws instead.
    for (const char* line : {"", "   ", "# wait 3", "#"}) {
        ScriptItem item;
        EXPECT_FALSE(parseScriptLine(line, "s", 1, item)) << line;
    }
    const auto items = parseScript("# start\nwait 1\n\nkey P\n", "s");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].line, 2);
    EXPECT_EQ(items[1].line, 4);
}

TEST(ScriptParser, NamesTheFileAndLineOfABadLine)
{
    // The line is a std::string because two of the cases contain a NUL, which would end a C string
    // early.
    struct Case {
        std::string line;
        const char* says;
    };
    // This is a number of 401 digits, while a double ends near 1.8e308. The parser has to report
    // it as a ScriptError like other bad numbers, since the handler below catches nothing else.
    const std::string pastADouble = "7" + std::string(400, '5');  // stod threw for it
    // Key names are case-sensitive, exponents and signs are refused in a wait, and a drive number
    // is exactly one digit, so 00 fails. The two NUL cases give their length, 14 and 21 bytes,
    // since the literal alone would be cut at the NUL. Control bytes come back escaped in the
    // message, so a bad line cannot act on the terminal that shows it.
    const Case cases[] = {
        {"jump 3", "unknown item \"jump\""},
        {"wait", "wait needs one number"},
        {"wait -1", "wait needs a number of seconds"},
        {"wait 1e3", "wait needs a number of seconds"},
        {"wait 1.2.3", "wait needs a number of seconds"},
        {"wait 20000000", "wait needs a number of seconds"},
        {"wait 1 2", "wait needs one number"},
        {"wait " + pastADouble, "wait needs a number of seconds"},
        {"key", "key needs at least one key"},
        {"key F13", "unknown key \"F13\""},
        {"key esc", "unknown key \"esc\""},
        {"key \xe2\x82\xac", "unknown key"},  // the euro sign has no PC code
        {"type", "type needs a text"},
        // Overlong forms are no UTF-8: neither an A nor the NUL of an extended key.
        {"type \xc1\x81", "type text holds a character that code page 437 lacks"},
        {"type \xc0\x80", "type text holds a character that code page 437 lacks"},
        {"key \xe0\x81\xbc", "unknown key"},
        {"screen", "screen needs a file name"},
        {"attrs ", "attrs needs a file name"},
        {"palette", "palette needs a file name"},
        {"drive 8 eject", "drive number must be 0-7"},
        {"drive -1 eject", "drive number must be 0-7"},
        {"drive 00 eject", "drive number must be 0-7"},
        {"drive x eject", "drive number must be 0-7"},
        {"drive 0", "drive needs a drive number 0-7"},
        {"drive 0 spin", "drive needs insert, eject, power or fault"},
        {"drive 0 eject now", "drive eject takes nothing more"},
        {"drive 0 power", "drive power needs on or off"},
        {"drive 0 power up", "drive power needs on or off"},
        {"drive 0 fault", "drive fault needs a kind"},
        {"drive 0 fault melt", "unknown fault \"melt\""},
        {"drive 0 fault silent 3", "fault silent takes nothing more"},
        {"drive 0 fault silent-at", "fault silent-at needs one value"},
        {"drive 0 fault silent-at 100", "fault silent-at needs a command byte in hex"},
        {"drive 0 fault silent-at G0", "fault silent-at needs a command byte in hex"},
        {"drive 0 fault not-ready soon", "fault not-ready needs a number of seconds"},
        {"drive 0 fault not-ready " + pastADouble, "fault not-ready needs a number of seconds"},
        {"drive 0 fault laser-low 81", "fault laser-low needs a count from 0 to 80"},
        {"drive 0 fault laser-stopped -2", "fault laser-stopped needs a count from 0 to 80"},
        {std::string("screen a\0b.txt", 14), "the file name \"a\\x00b.txt\" holds a NUL byte"},
        {std::string("drive 0 insert a\0.cue", 21), "the disc \"a\\x00.cue\" holds a NUL byte"},
        {"key \x1b[2J", "unknown key \"\\x1b[2J\""},
        {"card", "card needs remove or insert"},
        {"card pull", "card needs remove or insert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            parseScript(std::string("wait 1\n") + c.line + "\n", "dir/s.txt");
            // Reaching this line means that nothing was thrown. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for the prefix.
            EXPECT_EQ(message.rfind("script \"dir/s.txt\" line 2: ", 0), 0U) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

// A number too small for a double is a wait of nothing (stod threw for it).
TEST(ScriptParser, AWaitTooShortForADoubleIsNoWait)
{
    // The value is 10 to the power -401, far below the smallest double, and has to round to 0
    // microseconds instead of failing.
    const auto items = parseScript("wait 0." + std::string(400, '0') + "1\n", "s.txt");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].micros, 0);
}

TEST(FunctionKeys, AssignedKeysArriveAsTheirText)
{
    // Numbers 1 to 10 stand for codes 59 to 68, and 30 and 31 for F11 and F12, codes 133 and 134.
    FunctionKeys f;
    f.assign(1, "E");
    f.assign(10, "L");
    f.assign(30, "B");
    f.assign(31, "F");
    // Continuing the row 1 to 10 would put 11 on code 69, so the case below expects that key to
    // arrive unchanged.
    f.assign(11, "X");  // not a function key number
    f.assign(0, "Y");
    struct Case {
        std::string key;
        std::string arrives;
    };
    const Case cases[] = {
        {ext(59), "E"},     {ext(68), "L"},     {ext(133), "B"},     {ext(134), "F"},
        {ext(60), ext(60)}, {ext(69), ext(69)}, {ext(72), ext(72)}, {"E", "E"},
        {"\x1b", "\x1b"},
    };
    // The message shows the last byte of the key, which for an extended key is its code.
    for (const auto& c : cases)
        EXPECT_EQ(f.translate(c.key), c.arrives) << static_cast<int>(c.key.back());
    // A second assignment replaces the first, and an empty text removes it, after which the key
    // arrives as its own code again.
    f.assign(1, "A");
    EXPECT_EQ(f.translate(ext(59)), "A");
    f.assign(1, "");
    EXPECT_EQ(f.translate(ext(59)), ext(59));
}

TEST(ScriptedKeys, PollTakesKeysInOrderThroughTheFunctionKeys)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    keys.assignFunctionKey(3, "P");
    keys.assignFunctionKey(4, "ab");
    // The keys are F3, a plain x, F4 and F5. F5 has no text assigned and must come through as it
    // is, after both characters of F4's text.
    for (const auto& k : {ext(61), std::string("x"), ext(62), ext(63)})
        keys.press(k);
    EXPECT_EQ(keys.poll(), "P");
    EXPECT_EQ(keys.poll(), "x");
    EXPECT_EQ(keys.poll(), "a");  // a text of several characters comes one at a time
    EXPECT_EQ(keys.poll(), "b");
    EXPECT_EQ(keys.poll(), ext(63));
    EXPECT_EQ(keys.poll(), "");
    // Polling takes no time, not even the last poll, which found the queue empty.
    EXPECT_EQ(clock.nowMicros(), 0);
}

TEST(ScriptedKeys, WaitingForEverWithNothingToComeEndsTheScript)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    // A wait with a limit runs its full three seconds of virtual time and reports that no key
    // came.
    EXPECT_FALSE(keys.waitForKey(3000000));
    EXPECT_EQ(clock.nowMicros(), 3000000);
    // A negative limit means waiting without end. No event is left that could bring a key, so the
    // wait must throw, or the test would hang.
    EXPECT_THROW(keys.waitForKey(-1), ScriptEnded);
}

TEST(ScriptedKeys, AFullKeyboardDropsWhatComesBeyond)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    // The letters repeat from a to z, so a queue that dropped its oldest keys or changed their
    // order would very likely show the wrong letter below.
    for (int i = 0; i < 100000; ++i)
        keys.press(std::string(1, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(keys.waiting(), keyQueueLimit);
    for (std::size_t i = 0; i < keyQueueLimit; ++i)
        ASSERT_EQ(keys.poll(), std::string(1, static_cast<char>('a' + i % 26))) << "the first keys are kept, in order";
    EXPECT_EQ(keys.poll(), "");
    // Reaching the limit must not shut the queue for good: once drained, it accepts keys again.
    keys.press("z");
    EXPECT_EQ(keys.poll(), "z") << "room again once read";
}

TEST(ScriptRunner, TheSumOfTheWaitsStopsShortOfOverflowing)
{
    VirtualClock clock;
    ScriptedKeys keys{clock};
    TextScreen screen;
    ScriptRunner runner(clock, keys, screen);
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 5; ++i) {
        ScriptItem wait;
        wait.kind = Kind::wait;
        // Three such waits come to one less than the largest 64-bit value, and a fourth would
        // overflow. With five, the last two additions have to saturate.
        wait.micros = std::numeric_limits<std::int64_t>::max() / 3;
        runner.add(wait);
        ScriptItem check;
        check.kind = Kind::check;
        // Each check notes the time at which it ran, so seen holds the running sum after each
        // wait.
        check.action = [&] { seen.push_back(clock.nowMicros()); };
        runner.add(check);
    }
    runner.start();
    // The sleep aims just short of never, so the items fall due on the way and the script runs out
    // before the sleep is over.
    EXPECT_THROW(clock.sleepUntil(VirtualClock::never - 1), ScriptEnded);
    ASSERT_EQ(seen.size(), 5u) << "every item ran";
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << "time never goes back";
    EXPECT_GT(seen.front(), 0);
    EXPECT_EQ(seen.back(), seen[seen.size() - 2]) << "the sum stopped where it saturates";
}

TEST(ScriptFile, IsReadOnlyAsAPlainFileOfAtMost16Megabytes)
{
    // The process number in the name keeps test runs going on at the same time out of each other's
    // files.
    const std::string dir = ::testing::TempDir() + "zemo_script_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    struct Case {
        std::string path;
        const char* says;
    };
    std::ofstream(dir + "/big") << "wait 1\n";
    // One byte over the limit. The temporary stream above is closed at the end of its statement,
    // so its text is already in the file when the size is changed.
    std::filesystem::resize_file(dir + "/big", 16 * 1024 * 1024 + 1);
    // The first line takes 7 bytes, so the filling brings the file to exactly 16 MB. It consists
    // of comment signs and adds no item.
    std::ofstream(dir + "/fits") << "wait 1\n" << std::string(16 * 1024 * 1024 - 7, '#');
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    const std::vector<Case> cases{
        {dir, "it is a directory"},
        {dir + "/fifo", "it is not a regular file (a FIFO)"},
        {"/dev/null", "it is not a regular file (a character device)"},
        {dir + "/big", "it is larger than 16 MB"},
        {dir + "/none", "there is no such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            // A plain open of a FIFO for reading blocks until a writer comes, and none does here,
            // so the kind of file has to be found out without such an open.
            readScriptFile(c.path);
            ADD_FAILURE() << c.path << " read";
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The single item is the wait; the size limit itself is still allowed.
    EXPECT_EQ(readScriptFile(dir + "/fits").size(), 1u) << "16 MB exactly is a script";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zemo
