// The built program in its window on a virtual X server of the test's own:
// keys go in through the X server, the window's pixels are read back from it
// (xwd) and must equal, pixel for pixel, the picture tools/screenshot.py draws
// from the same frame's screen, attribute and palette dumps with the same
// fonts. The window records each frame it shows (ZEMOTRA_WINDOW_FRAMES), and
// a capture counts only when the frame recorded is the same before and after
// its pixels and dumps are read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/page_renderer.h"
#include "support/child.h"
#include "support/session_bus.h"
#include "support/trace.h"
#include "support/xvfb.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using testing::Picture;
using testing::VirtualDisplay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program with its window on the display, started in a folder of its own.
struct WindowProgram {
    const VirtualDisplay& display;
    fs::path dir;
    pid_t pid = -1;
    unsigned long window = 0;
    int status = -1;

    // With a session bus address, the program joins that bus; without, it joins none.
    WindowProgram(const VirtualDisplay& d, const std::vector<std::string>& args, const std::string& busAddress = {})
        : display(d)
    {
        char name[] = "/tmp/zemo_window_XXXXXX";
        dir = mkdtemp(name);
        fs::create_directory(dir / "frames");
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(97);
            setenv("DISPLAY", display.name().c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("ZEMO");
            setenv("ZEMOTRA_WINDOW_FRAMES", (dir / "frames").c_str(), 1);
            if (!busAddress.empty())
                setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> all{ZEMO_BINARY, "--window", "--no-audio", "--trace", "trace.txt"};
            if (busAddress.empty())
                all.push_back("--no-mpris");
            all.insert(all.end(), args.begin(), args.end());
            testing::execArgs(all);
            _exit(98);
        }
        window = display.findWindowOf(pid);
    }
    ~WindowProgram()
    {
        if (pid > 0)
            testing::killAndReap(pid);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Waits for the program's end; false when it goes on past the limit.
    bool ended(std::chrono::milliseconds limit = 20s)
    {
        int s = 0;
        if (!testing::endedBy(pid, s, Clock::now() + limit, 20ms))
            return false;
        pid = -1;
        status = testing::shellStatus(s);
        return true;
    }
    // Waits until the trace holds text.
    bool traced(const std::string& text, std::chrono::milliseconds limit = 30s) const
    {
        return tracedAfter(0, text, limit);
    }
    std::string output() const { return testing::readWhole(dir / "out.txt").value_or(""); }
    std::string frameFile(const std::string& name) const
    {
        return testing::readWhole(dir / "frames" / name).value_or("");
    }
    bool keys(const std::vector<std::string>& names, int delayMs = 30) const
    {
        return display.keys(window, names, delayMs);
    }
    std::string trace() const { return testing::fileText(dir / "trace.txt"); }
    // Waits until the trace holds text after its first `from` bytes.
    bool tracedAfter(std::size_t from, const std::string& text, std::chrono::milliseconds limit = 10s) const
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            const std::string t = trace();
            if (t.size() > from && t.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

// Play has begun once the main loop has read the drive playing: a key typed
// earlier, while the play command waits on the drive, is drained with it.
constexpr const char* playing = " cmd 60 -> 04";

// One frame of the window: its pixels, and what screenshot.py draws from its dumps.
struct Frame {
    std::map<std::string, std::string> state;  // frame.txt: frame, blink, size, font, fallback
    std::string screen;
    std::string attrs;
    std::string palette;
    Picture pixels;
    Picture drawn;
};
using Wanted = std::function<bool(const Frame&)>;

std::map<std::string, std::string> stateOf(const std::string& text)
{
    std::map<std::string, std::string> state;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        state[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return state;
}

// The next frame shown that satisfies `wanted` (by its dumps and state), read
// whole: the same "frame N shown" before and after its dumps and its pixels
// (read twice, equal) are read.
std::optional<Frame> grab(const WindowProgram& p, const Wanted& wanted, std::chrono::milliseconds limit)
{
    const fs::path work = p.dir / "capture";
    fs::create_directories(work);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const std::string before = p.frameFile("frame.txt");
        Frame f;
        f.state = stateOf(before);
        if (f.state.count("frame") == 0 || f.state.at("frame").find("shown") == std::string::npos) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        f.screen = p.frameFile("screen.txt");
        f.attrs = p.frameFile("attrs.txt");
        f.palette = p.frameFile("palette.txt");
        if (!wanted(f)) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        const auto first = testing::windowPixels(p.display, p.window, work / "a.xwd");
        const auto second = testing::windowPixels(p.display, p.window, work / "b.xwd");
        if (!first || !second || !(*first == *second) || p.frameFile("frame.txt") != before)
            continue;  // another frame came meanwhile
        f.pixels = *first;
        return f;
    }
    return std::nullopt;
}

// What tools/screenshot.py draws of a frame's dumps, with its fonts, at its window's size and blink.
bool draw(const WindowProgram& p, Frame& f)
{
    const fs::path work = p.dir / "capture";
    {
        std::ofstream(work / "screen.txt") << f.screen;
        std::ofstream(work / "attrs.txt") << f.attrs;
        std::ofstream(work / "palette.txt") << f.palette;
    }
    std::string size = f.state["size"];
    size[size.find(' ')] = 'x';
    std::vector<std::string> args{"python3", std::string{ZEMO_TOOLS} + "/screenshot.py",
                                  (work / "screen.txt").string(), (work / "attrs.txt").string(),
                                  (work / "palette.txt").string(), (work / "drawn.ppm").string(),
                                  "--window", size, "--blink", f.state["blink"]};
    if (!f.state["font"].empty()) {
        args.push_back("--psf");
        args.push_back(f.state["font"]);
    }
    if (!f.state["fallback"].empty()) {
        args.push_back("--font");
        args.push_back(f.state["fallback"]);
    }
    if (testing::runProgram(args, "") != 0)
        return false;
    const auto drawn = testing::readPpm(work / "drawn.ppm");
    if (!drawn)
        return false;
    f.drawn = *drawn;
    return true;
}

std::optional<Frame> capture(const WindowProgram& p, const Wanted& wanted, std::chrono::milliseconds limit = 30s)
{
    auto f = grab(p, wanted, limit);
    if (!f || !draw(p, *f))
        return std::nullopt;
    return f;
}

Wanted showing(const std::string& text)
{
    return [text](const Frame& f) { return f.screen.find(text) != std::string::npos; };
}

Wanted withPalette(const std::string& start)
{
    return [start](const Frame& f) { return f.palette.rfind(start, 0) == 0; };
}

// Where two pictures first differ, and how many pixels do.
std::string difference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height)
        return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and "
            + std::to_string(b.width) + "x" + std::to_string(b.height);
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y) && count++ == 0) {
                char where[96];
                std::snprintf(where, sizeof where, "first at %d,%d: %06X against %06X", x, y, a.at(x, y), b.at(x, y));
                first = where;
            }
    return count == 0 ? "" : std::to_string(count) + " pixels differ, " + first;
}

// The pixel in the middle of the top-left pixel of a cell (1-based), in a window of a frame's size.
std::uint32_t cellPixel(const Frame& f, int row, int column)
{
    const window::Layout l = window::layoutFor(f.pixels.width, f.pixels.height);
    return f.pixels.at(l.left + (column - 1) * 8 * l.scale, l.top + (row - 1) * 16 * l.scale);
}

#define NEED_DISPLAY(display)                                                                            \
    do {                                                                                                 \
        if (!(display).ok())                                                                             \
            GTEST_SKIP() << (display).why();                                                             \
        for (const char* tool : {"xdotool", "xwd", "python3"})                                           \
            if (!testing::haveProgram(tool))                                                             \
                GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";              \
    } while (0)

TEST(WindowProgram, ShowsThePageAsTheDumpsDrawItAtEverySizeAndPalette)
{
    VirtualDisplay display(1600, 1200);
    NEED_DISPLAY(display);
    WindowProgram p(display, {});
    ASSERT_NE(p.window, 0u) << p.output();

    // Playing, then paused (the pause symbol on row 23), so that the page holds still.
    ASSERT_TRUE(p.traced(playing)) << p.output();
    ASSERT_TRUE(p.keys({"space"}));
    const auto paused = capture(p, showing("\u258C\u258C"));
    ASSERT_TRUE(paused);
    EXPECT_EQ(difference(paused->pixels, paused->drawn), "");
    EXPECT_EQ(paused->state.at("font"), "/usr/share/consolefonts/FullGreek-VGA16.psf.gz");
    // The paper (attribute 1) in its start-up display colour 17.
    EXPECT_EQ(cellPixel(*paused, 7, 1), window::displayRgb(17));

    // Z takes the paper's display colour down by one, X up: the paper is seen in the new colours.
    ASSERT_EQ(paused->palette.rfind("0 17 ", 0), 0u) << paused->palette;
    ASSERT_TRUE(p.keys({"z"}));
    const auto afterZ = capture(p, withPalette("0 16 "));
    ASSERT_TRUE(afterZ);
    EXPECT_EQ(difference(afterZ->pixels, afterZ->drawn), "");
    EXPECT_EQ(cellPixel(*afterZ, 7, 1), window::displayRgb(16));
    ASSERT_TRUE(p.keys({"x", "x"}));
    const auto afterX = capture(p, withPalette("0 18 "));
    ASSERT_TRUE(afterX);
    EXPECT_EQ(difference(afterX->pixels, afterX->drawn), "");
    EXPECT_EQ(cellPixel(*afterX, 7, 1), window::displayRgb(18));

    // Other sizes: the largest whole scale that fits, centred on black.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{700, 500}, {1500, 1100}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_EQ(display.run({"xdotool", "windowmove", std::to_string(p.window), "0", "0"}), 0);
        ASSERT_EQ(display.run({"xdotool", "windowsize", std::to_string(p.window), std::to_string(w), std::to_string(h)}), 0);
        const std::string size = std::to_string(w) + " " + std::to_string(h);
        const auto resized = capture(p, [&](const Frame& f) { return f.state.at("size") == size; });
        ASSERT_TRUE(resized);
        EXPECT_EQ(difference(resized->pixels, resized->drawn), "");
        const window::Layout l = window::layoutFor(w, h);
        EXPECT_EQ(resized->pixels.at(l.left - 1, l.top + 5), 0u) << "black beside the page";
        EXPECT_EQ(resized->pixels.at(l.left + 5, l.top - 1), 0u) << "black above the page";
    }

    // Hidden and shown again (the display keeps nothing of it meanwhile): all of it back.
    ASSERT_EQ(display.run({"xdotool", "windowunmap", "--sync", std::to_string(p.window)}), 0);
    ASSERT_EQ(display.run({"xdotool", "windowmap", "--sync", std::to_string(p.window)}), 0);
    std::this_thread::sleep_for(200ms);
    const auto again = capture(p, [](const Frame&) { return true; });
    ASSERT_TRUE(again);
    EXPECT_EQ(difference(again->pixels, again->drawn), "");

    ASSERT_TRUE(p.keys({"q"}));
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.status, 0) << p.output();
}

// A new window opens at the largest whole multiple of the page that the
// screen's work area holds (no panels on the virtual screen: all of it).
TEST(WindowProgram, OpensAtTheLargestWholeScaleTheScreenHolds)
{
    struct Case {
        int width, height;
        const char* opens;
    };
    for (const Case& c : {Case{1280, 1024, "1280 800"}, Case{1024, 768, "640 400"}, Case{1920, 1200, "1920 1200"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        VirtualDisplay display(c.width, c.height);
        NEED_DISPLAY(display);
        WindowProgram p(display, {});
        ASSERT_NE(p.window, 0u) << p.output();
        const auto first = grab(p, [](const Frame&) { return true; }, 20s);
        ASSERT_TRUE(first) << p.output();
        EXPECT_EQ(first->state.at("size"), c.opens);
        EXPECT_EQ(first->pixels.width, std::stoi(c.opens));
        kill(p.pid, SIGTERM);
        ASSERT_TRUE(p.ended());
        EXPECT_EQ(p.status, 0) << p.output();
    }
}

TEST(WindowProgram, BlinkingCellsAlternate)
{
    VirtualDisplay display(1024, 768);
    NEED_DISPLAY(display);
    // No disc: the eject lamp and the zeros of the readout blink.
    WindowProgram p(display, {"--no-disc"});
    ASSERT_NE(p.window, 0u) << p.output();
    // A frame of the page, then the same page in the other phase of the blink
    // (the player flashes its own message too, so the page may have moved on: then again).
    std::optional<Frame> shown;
    std::optional<Frame> hidden;
    const auto until = Clock::now() + 90s;
    while (!hidden && Clock::now() < until) {
        const auto first = grab(p, showing("INSERT  DISC"), 20s);
        ASSERT_TRUE(first) << p.output();
        const auto second = grab(
            p,
            [&first](const Frame& f) {
                return f.state.at("blink") != first->state.at("blink") && f.attrs == first->attrs
                    && f.screen == first->screen;
            },
            2s);
        if (!second)
            continue;
        shown = first->state.at("blink") == "shown" ? first : second;
        hidden = first->state.at("blink") == "shown" ? second : first;
    }
    ASSERT_TRUE(hidden) << "no page held through a turn of the blink";
    ASSERT_TRUE(draw(p, *shown) && draw(p, *hidden));
    EXPECT_EQ(difference(shown->pixels, shown->drawn), "");
    EXPECT_EQ(difference(hidden->pixels, hidden->drawn), "");
    ASSERT_EQ(shown->attrs, hidden->attrs);

    // A cell looks different in the two phases exactly when its attribute
    // blinks and, shown, it has pixels in other than its background colour.
    std::istringstream palette(shown->palette);
    std::vector<int> colours;
    for (int c = 0; palette >> c;)
        colours.push_back(c);
    ASSERT_EQ(colours.size(), 16u);
    std::istringstream rows(shown->attrs);
    std::string line;
    int changed = 0;
    const window::Layout l = window::layoutFor(shown->pixels.width, shown->pixels.height);
    for (int row = 0; std::getline(rows, line) && row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            const int attr = std::stoi(line.substr(2 * static_cast<std::size_t>(column), 2), nullptr, 16);
            const std::uint32_t back = window::displayRgb(colours[static_cast<std::size_t>((attr >> 4) & 7)]);
            bool differs = false;
            bool inked = false;
            for (int y = 0; y < 16 * l.scale; ++y)
                for (int x = 0; x < 8 * l.scale; ++x) {
                    const int px = l.left + column * 8 * l.scale + x;
                    const int py = l.top + row * 16 * l.scale + y;
                    differs = differs || shown->pixels.at(px, py) != hidden->pixels.at(px, py);
                    inked = inked || shown->pixels.at(px, py) != back;
                }
            EXPECT_EQ(differs, (attr & 0x80) && inked) << "row " << row + 1 << " column " << column + 1;
            changed += differs;
        }
    EXPECT_GT(changed, 0) << "the eject lamp blinks";
}

TEST(WindowProgram, EndsAsQDoesWhenClosedOrSignalled)
{
    struct Case {
        const char* what;
        int signal;                     // sent to the program, or 0
        std::vector<std::string> keys;  // sent through the X server, or none
    };
    const std::vector<Case> cases{
        {"the close button", 0, {}},
        {"SIGTERM", SIGTERM, {}},
        {"SIGINT", SIGINT, {}},
        {"SIGHUP", SIGHUP, {}},
        {"Ctrl-C", 0, {"ctrl+c"}},
        {"Q", 0, {"q"}},
    };
    VirtualDisplay display(1024, 768);
    NEED_DISPLAY(display);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowProgram p(display, {});
        ASSERT_NE(p.window, 0u) << p.output();
        ASSERT_TRUE(p.traced(playing)) << p.output();
        if (c.signal)
            kill(p.pid, c.signal);
        else if (!c.keys.empty())
            ASSERT_TRUE(p.keys(c.keys));
        else
            ASSERT_TRUE(display.closeWindow(p.window));
        ASSERT_TRUE(p.ended()) << "still running";
        EXPECT_EQ(p.status, 0) << p.output();
        EXPECT_EQ(p.output(), "");
    }
}

// A window manager destroys the window (as openbox does for `xdotool
// windowclose`): every time, while the player starts or plays, it ends at
// once with one line, never left waiting on the display for the window it
// no longer has. Twenty players on one desktop, closed one after another.
TEST(WindowProgram, AWindowTheWindowManagerDestroysEndsItEveryTime)
{
    VirtualDisplay display(1600, 1200);
    NEED_DISPLAY(display);
    if (!display.manage())
        GTEST_SKIP() << "no window manager (openbox; scripts/setup.sh installs it)";
    constexpr int players = 20;
    std::vector<std::unique_ptr<WindowProgram>> all;
    for (int i = 0; i < players; ++i) {
        all.push_back(std::make_unique<WindowProgram>(display, std::vector<std::string>{}));
        ASSERT_NE(all.back()->window, 0u) << all.back()->output();
    }
    for (int i = 0; i < players; ++i) {
        SCOPED_TRACE("player " + std::to_string(i + 1));
        WindowProgram& p = *all[static_cast<std::size_t>(i)];
        // The first half while they start (the drive searched for, the disc
        // set up), the rest while they play.
        if (i >= players / 2) {
            ASSERT_TRUE(p.traced(playing)) << p.output();
        }
        const auto closed = Clock::now();
        ASSERT_EQ(display.run({"xdotool", "windowclose", std::to_string(p.window)}), 0);
        ASSERT_TRUE(p.ended(2s)) << "still running 2 s after its window was destroyed";
        EXPECT_LT(Clock::now() - closed, 2s);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.output(), "zemotra: the display has closed the window\n");
        const std::string trace = p.trace();
        EXPECT_TRUE(trace.empty() || trace.back() == '\n') << "the trace ends in a whole line";
    }
}

// An X server that has stopped answering (stopped, here) holds the player in
// a wait for its answer: SIGTERM, SIGINT and SIGHUP still end it, as Q does,
// within two seconds, its trace written whole.
TEST(WindowProgram, ASignalEndsItWhileTheDisplayDoesNotAnswer)
{
    VirtualDisplay display(1024, 768);
    NEED_DISPLAY(display);
    if (!display.manage())
        GTEST_SKIP() << "no window manager (openbox; scripts/setup.sh installs it)";
    const std::pair<const char*, int> signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    std::vector<std::unique_ptr<WindowProgram>> all;
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        all.push_back(std::make_unique<WindowProgram>(display, std::vector<std::string>{}));
        ASSERT_NE(all.back()->window, 0u) << all.back()->output();
    }
    for (const auto& p : all)
        ASSERT_TRUE(p->traced(playing)) << p->output();
    display.stop();
    // Each draws its readout within the second, and waits there.
    std::this_thread::sleep_for(1500ms);
    const auto sent = Clock::now();
    for (std::size_t i = 0; i < all.size(); ++i)
        kill(all[i]->pid, signals[i].second);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(signals[i].first);
        WindowProgram& p = *all[i];
        EXPECT_TRUE(p.ended(std::chrono::duration_cast<std::chrono::milliseconds>(sent + 2s - Clock::now())))
            << "still running 2 s after the signal";
    }
    display.resume();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(signals[i].first);
        WindowProgram& p = *all[i];
        if (p.pid > 0) {
            ASSERT_TRUE(p.ended()) << "still running with the display back";
        }
        EXPECT_EQ(p.status, 0) << p.output();
        EXPECT_EQ(p.output(), "");
        const std::string trace = p.trace();
        EXPECT_NE(trace.find(playing), std::string::npos);
        EXPECT_EQ(trace.back(), '\n') << "the trace ends in a whole line";
    }
}

// A command's key and an Esc sent at once: the Esc is drained with the
// command, as on the terminal and in a headless run with the same keys
// (the pause, the seek to the track's start); the player holds and plays on
// in its window.
TEST(WindowProgram, AnEscSentWithACommandsKeyIsDrainedWithIt)
{
    VirtualDisplay display(1024, 768);
    NEED_DISPLAY(display);
    WindowProgram p(display, {});
    ASSERT_NE(p.window, 0u) << p.output();
    ASSERT_TRUE(p.traced(playing)) << p.output();
    const std::pair<std::vector<std::string>, const char*> cases[] = {{{"space", "Escape"}, "18"},
                                                                       {{"c", "Escape"}, "10"}};
    for (const auto& [keys, code] : cases) {
        SCOPED_TRACE(keys.front());
        std::this_thread::sleep_for(500ms);
        const std::size_t mark = p.trace().size();
        ASSERT_TRUE(p.keys(keys, 0));
        EXPECT_TRUE(p.tracedAfter(mark, " cmd 60 -> 08")) << "it holds";
        std::this_thread::sleep_for(1500ms);
        ASSERT_FALSE(p.ended(0ms)) << "it signed off: " << p.output();
        EXPECT_EQ(testing::commandsOf(p.trace(), mark), std::vector<std::string>{code});
        // Play on for the next.
        const std::size_t held = p.trace().size();
        ASSERT_TRUE(p.keys({"space"}));
        ASSERT_TRUE(p.tracedAfter(held, playing));
    }
    ASSERT_TRUE(p.keys({"q"}));
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.status, 0) << p.output();
}

// The window's title bar follows the player as the terminal's does, and the
// session bus's media keys reach the player in its window.
TEST(WindowProgram, TheTitleBarAndTheMediaKeysFollowThePlayer)
{
    VirtualDisplay display(1024, 768);
    NEED_DISPLAY(display);
    char name[] = "/tmp/zemo_window_bus_XXXXXX";
    const fs::path busDir = mkdtemp(name);
    std::optional<testing::SessionBus> bus(std::in_place, busDir);
    ASSERT_FALSE(bus->address.empty()) << "no dbus-daemon";
    {
        WindowProgram p(display, {}, bus->address);
        ASSERT_NE(p.window, 0u) << p.output();
        ASSERT_TRUE(p.traced(playing)) << p.output();
        const auto titled = [&](const std::string& title) {
            for (int i = 0; i < 250; ++i) {
                if (display.title(p.window) == title)
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            return false;
        };
        EXPECT_TRUE(titled("track 1/12")) << display.title(p.window);
        EXPECT_EQ(bus->ask({"status"}), "Playing");

        // Next: the track-forward key, as if typed in the window.
        bus->ask({"next"});
        EXPECT_TRUE(p.traced(" cmd E8 02 12")) << "no play of track 2";
        EXPECT_TRUE(titled("track 2/12")) << display.title(p.window);
        EXPECT_EQ(bus->ask({"metadata", "xesam:trackNumber"}), "2");

        ASSERT_TRUE(p.keys({"q"}));
        ASSERT_TRUE(p.ended()) << "still running";
        EXPECT_EQ(p.status, 0) << p.output();
        EXPECT_EQ(p.output(), "");
    }
    bus.reset();
    std::error_code ignored;
    fs::remove_all(busDir, ignored);
}

// The X server going away (a crash, the end of the session) ends the
// program with one line, whatever it was doing: playing, or closing its
// window as it ends at the same moment.
TEST(WindowProgram, ADisplayThatGoesAwayEndsTheProgramInOneLine)
{
    struct Case {
        const char* what;
        bool endingToo;  // SIGTERM sent just before the server goes
    };
    const std::vector<Case> cases{
        {"while playing", false},
        {"while the window closes", true},
        {"while the window closes, again", true},
        {"while the window closes, a third time", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDisplay display(1024, 768);
        NEED_DISPLAY(display);
        WindowProgram p(display, {});
        ASSERT_NE(p.window, 0u) << p.output();
        ASSERT_TRUE(p.traced(playing)) << p.output();
        if (c.endingToo)
            kill(p.pid, SIGTERM);
        display.end();
        ASSERT_TRUE(p.ended(10s)) << "still running";
        if (!c.endingToo) {
            EXPECT_EQ(p.status, 1) << p.output();
            EXPECT_EQ(p.output(), "zemotra: the display has closed the window\n");
        } else {
            EXPECT_TRUE(p.status == 0 || p.status == 1) << p.status << " " << p.output();
        }
    }
}

// Without a display that answers, one line gives the true cause, in the
// program's own words and nothing else: no line of a library's beside it,
// no "x11 not available" where no X server answers.
TEST(WindowProgram, WithoutADisplaySaysSoInOneLine)
{
    char name[] = "/tmp/zemo_nodisplay_XXXXXX";
    const fs::path dir = mkdtemp(name);
    const std::string runtime = (dir / "run").string();
    fs::create_directory(runtime);
    const std::string socket = "\"" + runtime + "/wayland-zemo\" (there is no such file or directory)";
    // An X server that takes only the clients that know its cookie.
    const fs::path cookies = dir / "cookies";
    {
        std::string record;
        const auto put = [&record](const std::string& field) {
            record += static_cast<char>(field.size() >> 8);
            record += static_cast<char>(field.size() & 0xFF);
            record += field;
        };
        record += std::string{'\x01', '\x00'};  // FamilyLocal
        put("localhost");
        put("0");
        put("MIT-MAGIC-COOKIE-1");
        put(std::string(16, 'z'));
        std::ofstream(cookies, std::ios::binary) << record;
    }
    VirtualDisplay guarded(640, 480, cookies.string());
    VirtualDisplay plain(640, 480);

    struct Case {
        const char* what;
        std::map<std::string, std::string> env;  // "" unsets
        std::string says;                        // the whole line, or its start when `whole` is false
        bool whole = true;
    };
    const std::vector<Case> cases{
        {"none named", {}, "zemotra: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"no X server", {{"DISPLAY", ":65000"}},
         "zemotra: cannot open a window on the display \":65000\": no X server answers there"},
        {"no such name", {{"DISPLAY", ":nothing"}},
         "zemotra: cannot open a window on the display \":nothing\": that is no X display's name"},
        {"no such screen", {{"DISPLAY", plain.name() + ".7"}},
         "zemotra: cannot open a window on the display \"" + plain.name() + ".7\": the X server has no such screen"},
        {"an X server that refuses", {{"DISPLAY", guarded.name()}, {"XAUTHORITY", (dir / "none").string()}},
         "zemotra: cannot open a window on the display \"" + guarded.name() + "\": the X server refused the connection: \"",
         false},
        {"Wayland, no runtime folder", {{"WAYLAND_DISPLAY", "wayland-zemo"}},
         "zemotra: cannot open a window on the display \"wayland-zemo\": XDG_RUNTIME_DIR, the folder of its socket, is not set"},
        {"Wayland, no compositor", {{"WAYLAND_DISPLAY", "wayland-zemo"}, {"XDG_RUNTIME_DIR", runtime}},
         "zemotra: cannot open a window on the display \"wayland-zemo\": no Wayland compositor answers at " + socket},
        {"neither", {{"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", "wayland-zemo"}, {"XDG_RUNTIME_DIR", runtime}},
         "zemotra: cannot open a window on the display \":65000\": no X server answers there; nor on \"wayland-zemo\": "
         "no Wayland compositor answers at " + socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env.count("DISPLAY") && c.env.at("DISPLAY").rfind(":", 0) != 0)
            continue;  // a virtual X server that did not start (its name is "")
        const pid_t pid = fork();
        if (pid == 0) {
            for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"})
                unsetenv(v);
            for (const auto& [variable, value] : c.env)
                setenv(variable.c_str(), value.c_str(), 1);
            const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(ZEMO_BINARY, ZEMO_BINARY, "--window", "--no-audio", "--no-mpris", static_cast<char*>(nullptr));
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string out = testing::readWhole(dir / "out.txt").value_or("");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        if (c.whole)
            EXPECT_EQ(out, c.says + "\n");
        else
            EXPECT_EQ(out.rfind(c.says, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zemo
