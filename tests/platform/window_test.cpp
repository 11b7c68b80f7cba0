// The window's keys, speaker and ways out, on a virtual X server of the test's own.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/real_clock.h"
#include "platform/window/beep.h"
#include "platform/window/window.h"
#include "support/xvfb.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using testing::VirtualDisplay;

std::string ext(int code) { return extendedKey(code); }

// Keys as a line to read: ordinary keys as their code, extended keys as 0+code.
std::string readable(const std::vector<std::string>& keys)
{
    std::string out;
    for (const std::string& k : keys) {
        out += k.size() == 2 && k[0] == '\0' ? "0+" + std::to_string(static_cast<unsigned char>(k[1]))
                                             : std::to_string(static_cast<unsigned char>(k[0]));
        out += ' ';
    }
    return out;
}

// A window of the process's own on a virtual display.
struct WindowFixture : ::testing::Test {
    std::unique_ptr<VirtualDisplay> display;
    TextScreen screen;
    RealClock clock;
    std::unique_ptr<Window> window;
    unsigned long id = 0;

    void open(const WindowOptions& options = {})
    {
        display = std::make_unique<VirtualDisplay>();
        if (!display->ok())
            GTEST_SKIP() << display->why();
        if (!testing::haveProgram("xdotool"))
            GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
        setenv("DISPLAY", display->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        std::string error;
        window = Window::open(screen, clock, options, error);
        ASSERT_TRUE(window) << error;
        screen.print("READY");
        window->present();
        id = display->findWindow(windowTitle);
        ASSERT_NE(id, 0u);
    }
    void TearDown() override
    {
        if (window)
            window->giveBack();
    }

    // The keys that arrive within a few seconds, until `count` have.
    std::vector<std::string> keysArriving(std::size_t count)
    {
        std::vector<std::string> got;
        const std::int64_t until = clock.nowMicros() + 10'000'000;
        while (got.size() < count && window->keys().waitForKey(until))
            for (std::string k = window->keys().poll(); !k.empty(); k = window->keys().poll())
                got.push_back(k);
        return got;
    }
};

TEST_F(WindowFixture, EachKeyArrivesAsTheTerminalGivesIt)
{
    open();
    if (IsSkipped())
        return;
    window->keys().assignFunctionKey(1, "?");   // F1 types text, as the player makes it
    window->keys().assignFunctionKey(31, "_");  // F12 too
    struct Case {
        const char* sent;  // xdotool's name of the key
        std::string key;   // as the player receives it
    };
    const std::vector<Case> cases{
        {"a", "a"},
        {"shift+a", "A"},
        {"Caps_Lock", ""},
        {"b", "B"},
        {"shift+b", "b"},
        {"Caps_Lock", ""},
        {"1", "1"},
        {"0", "0"},
        {"shift+1", "!"},
        {"space", " "},
        {"bracketleft", "["},
        {"Return", "\r"},
        {"BackSpace", "\b"},
        {"Escape", "\x1b"},
        {"Tab", "\t"},
        {"Up", ext(scan::up)},
        {"Down", ext(scan::down)},
        {"Left", ext(scan::left)},
        {"Right", ext(scan::right)},
        {"Home", ext(scan::home)},
        {"End", ext(scan::end)},
        {"Prior", ext(scan::pgUp)},
        {"Next", ext(scan::pgDn)},
        {"Insert", ext(scan::ins)},
        {"Delete", ext(scan::del)},
        {"F1", "?"},
        {"F2", ext(scan::f1 + 1)},
        {"F10", ext(scan::f1 + 9)},
        {"F11", ext(scan::f11)},
        {"F12", "_"},
        {"eacute", std::string(1, '\x82')},  // code page 437 130
        {"ctrl+a", "\x01"},
        {"ctrl+h", "\b"},
        {"alt+x", ""},  // no PC key
        {"z", "z"},
        {"KP_Enter", "\r"},
        {"KP_Add", "+"},
        {"KP_Multiply", "*"},
        // The keypad without Num Lock is the cursor block ...
        {"KP_End", ext(scan::end)},
        {"KP_Up", ext(scan::up)},
        {"KP_Prior", ext(scan::pgUp)},
        {"KP_Begin", ""},  // the centre key: no PC key
        {"KP_Insert", ext(scan::ins)},
        {"KP_Delete", ext(scan::del)},
        // ... and with it digits (xdotool turns Num Lock on to send them).
        {"KP_1", "1"},
        {"KP_0", "0"},
        {"KP_Decimal", "."},
    };
    ASSERT_TRUE(display->bindKeysym("eacute"));
    std::vector<std::string> sent;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        sent.emplace_back(c.sent);
        if (!c.key.empty())
            expected.push_back(c.key);
    }
    ASSERT_TRUE(display->keys(id, sent));
    EXPECT_EQ(readable(keysArriving(expected.size())), readable(expected));
    EXPECT_FALSE(window->keys().waitForKey(clock.nowMicros() + 200'000)) << "nothing more";
}

TEST_F(WindowFixture, AWaitForAKeyBlocksUntilItsTime)
{
    open();
    if (IsSkipped())
        return;
    const std::int64_t start = clock.nowMicros();
    EXPECT_FALSE(window->keys().waitForKey(start + 300'000));
    EXPECT_GE(clock.nowMicros() - start, 300'000);
    // Asleep meanwhile: a second of waiting costs next to no processor time.
    timespec before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    EXPECT_FALSE(window->keys().waitForKey(clock.nowMicros() + 1'000'000));
    timespec after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double used = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(used, 0.05);
    // A key ends the wait and stays queued.
    ASSERT_TRUE(display->keys(id, {"k"}));
    EXPECT_TRUE(window->keys().waitForKey(-1));
    EXPECT_EQ(window->keys().poll(), "k");
    EXPECT_EQ(window->keys().poll(), "");
}

TEST_F(WindowFixture, TheTitleIsTheProgramsToSet)
{
    open();
    if (IsSkipped())
        return;
    EXPECT_EQ(display->title(id), "ZEMOTRA");
    // Sent at once, without waiting for the next drawing.
    window->setTitle("ZEMOTRA \u2013 Caf\u00e9 \u2013 3. Tr\u00e4ume");
    EXPECT_EQ(display->title(id), "ZEMOTRA \u2013 Caf\u00e9 \u2013 3. Tr\u00e4ume");
    EXPECT_EQ(display->title(id, true), "ZEMOTRA ? Caf? ? 3. Tr?ume") << "the old name in ASCII, one ? a character";
}

TEST_F(WindowFixture, ClosingCtrlCAndSignalsEndTheProgram)
{
    struct Case {
        const char* what;
        int signal;
        const char* key;
    };
    const std::vector<Case> cases{
        {"the close button", 0, nullptr},
        {"Ctrl-C", 0, "ctrl+c"},
        {"SIGTERM", SIGTERM, nullptr},
        {"SIGINT", SIGINT, nullptr},
        {"SIGHUP", SIGHUP, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        if (IsSkipped())
            return;
        if (c.signal)
            kill(getpid(), c.signal);
        else if (c.key)
            ASSERT_TRUE(display->keys(id, {c.key}));
        else
            ASSERT_TRUE(display->closeWindow(id));
        EXPECT_THROW(keysArriving(1), ProgramEnd);
        window->giveBack();
        window.reset();
        display.reset();
    }
    // The signals are the program's own again.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now{};
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
}

TEST_F(WindowFixture, TheBeepIsASquareToneAndReported)
{
    char name[] = "/tmp/zemo_beep_XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path heard = dir / "heard.raw";
    // SDL's disk audio driver writes what the device plays to a file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", heard.c_str(), 1);
    open();
    if (IsSkipped())
        return;
    int reported = 0;
    window->onBeep([&reported] { ++reported; });
    window->speaker().beep();
    window->speaker().beep();
    EXPECT_EQ(reported, 2);
    // Waits let the tones sound out, then the device is closed again.
    window->keys().waitForKey(clock.nowMicros() + 1'500'000);
    window->giveBack();
    window.reset();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    const std::string raw = testing::readWhole(heard).value_or("");
    fs::remove_all(dir);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    // Two runs of tone, each a quarter of a second of 800 Hz: high and low by halves of 60 samples.
    std::vector<std::pair<std::size_t, std::size_t>> tones;  // start, length
    for (std::size_t i = 0; i < samples.size();) {
        if (samples[i] == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < samples.size() && samples[j] != 0)
            ++j;
        tones.emplace_back(i, j - i);
        for (std::size_t k = i; k < j; ++k)
            ASSERT_EQ(samples[k], (k - i) % 60 < 30 ? window::beepLevel : -window::beepLevel) << k - i;
        i = j;
    }
    ASSERT_EQ(tones.size(), 2u);
    for (const auto& [start, length] : tones)
        EXPECT_EQ(length, static_cast<std::size_t>(window::beepRate * window::beepMillis / 1000));
    EXPECT_EQ(tones[1].first - tones[0].first,
              static_cast<std::size_t>(window::beepRate * (window::beepMillis + window::beepGapMillis) / 1000))
        << "one after the other, with a gap between";
}

TEST(Window, WithoutADisplayItSaysSo)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TextScreen screen;
    RealClock clock;
    std::string error;
    EXPECT_FALSE(Window::open(screen, clock, {}, error));
    EXPECT_EQ(error, "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    if (saved)
        setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace zemo
