#pragma once

// A virtual X server of a test's own (Xvfb on a free display number), the
// tools that act on it (xdotool, xwd), and pictures read back from it.
// Tests that need it skip when Xvfb is not installed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"

namespace zemo::testing {

// Whether a program is on the PATH.
inline bool haveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program to its end with DISPLAY set (when display is not empty);
// its exit status, -1 when it could not run or was killed. Output goes to *out when asked for.
inline int runProgram(const std::vector<std::string>& args, const std::string& display, std::string* out = nullptr)
{
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? pipeFds[1] : null, 1);
        dup2(null, 2);
        execArgsOnPath(args);
        _exit(127);
    }
    if (out) {
        close(pipeFds[1]);
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
            out->append(buf, static_cast<std::size_t>(n));
        close(pipeFds[0]);
    }
    if (child < 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VirtualDisplay {
public:
    // A screen of width x height in 24-bit colour; with an authority file,
    // taking only the clients that give one of its cookies.
    explicit VirtualDisplay(int width = 1024, int height = 768, const std::string& authority = {})
    {
        if (!haveProgram("Xvfb")) {
            why_ = "Xvfb is not installed (Debian package xvfb; scripts/setup.sh installs it)";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // The display number comes back on the pipe once the server takes clients.
            const int writeFd = dup(fds[1]);
            const std::string fd = std::to_string(writeFd);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
            if (!authority.empty()) {
                args.push_back("-auth");
                args.push_back(authority);
            }
            execArgsOnPath(args);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            why_ = "Xvfb did not start";
            return;
        }
        name_ = ":" + number.substr(0, number.find('\n'));
    }
    ~VirtualDisplay() { end(); }
    // The X server goes away, as a crashed one or one whose session ended
    // (its window manager first).
    void end()
    {
        if (manager_ > 0) {
            resume();
            kill(manager_, SIGTERM);
            waitpid(manager_, nullptr, 0);
        }
        manager_ = -1;
        if (pid_ > 0) {
            resume();
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // A window manager on the display, as a desktop has one (openbox: it
    // frames each window and closes it when told); false when none runs.
    bool manage()
    {
        if (!ok() || !haveProgram("openbox"))
            return false;
        manager_ = fork();
        if (manager_ == 0) {
            setenv("DISPLAY", name_.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // It runs once it has named itself on the root window.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (managed())
                return true;
            if (waitpid(manager_, nullptr, WNOHANG) == manager_) {
                manager_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The X server stops answering (as one stopped by a debugger, or
    // starved), and answers again.
    void stop()
    {
        if (pid_ > 0 && !stopped_)
            stopped_ = kill(pid_, SIGSTOP) == 0;
    }
    void resume()
    {
        if (pid_ > 0 && stopped_)
            kill(pid_, SIGCONT);
        stopped_ = false;
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& why() const { return why_; }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

    // A tool on this display; its exit status.
    int run(const std::vector<std::string>& args, std::string* out = nullptr) const
    {
        return runProgram(args, name_, out);
    }

    // The id of the window of that exact title, once it shows (0 if it does not within the limit).
    unsigned long findWindow(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::string out;
            if (run({"xdotool", "search", "--name", "^" + title + "$"}, &out) == 0 && !out.empty())
                return std::stoul(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // The id of the window a process shows, once it shows (0 if it does not
    // within the limit): the title follows what the player plays.
    unsigned long findWindowOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::string out;
            if (run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0 && !out.empty())
                return std::stoul(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // Sends keys (xdotool key names) to the window, which first gets the focus.
    // Keys typed `delayMs` apart (0: all at once, as a paste or a fast typist).
    bool keys(unsigned long window, const std::vector<std::string>& names, int delayMs = 30) const
    {
        if (run({"xdotool", "windowfocus", "--sync", std::to_string(window)}) != 0)
            return false;
        std::vector<std::string> args{"xdotool", "key", "--delay", std::to_string(delayMs)};
        args.insert(args.end(), names.begin(), names.end());
        return run(args) == 0;
    }

    // Gives a key of the keyboard that has none the keysym (an X keysym name),
    // so that sending it needs no change of the keyboard map on the way.
    bool bindKeysym(const std::string& name) const
    {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d)
            return false;
        const KeySym sym = XStringToKeysym(name.c_str());
        int low = 0;
        int high = 0;
        XDisplayKeycodes(d, &low, &high);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
        bool bound = false;
        for (int code = high; map && sym != NoSymbol && code >= low && !bound; --code) {
            bool empty = true;
            for (int k = 0; k < perCode; ++k)
                empty = empty && map[(code - low) * perCode + k] == NoSymbol;
            if (empty) {
                KeySym one = sym;
                XChangeKeyboardMapping(d, code, 1, &one, 1);
                bound = true;
            }
        }
        if (map)
            XFree(map);
        XSync(d, False);
        XCloseDisplay(d);
        return bound;
    }

    // The window's title as a desktop shows it (_NET_WM_NAME, UTF-8), or as
    // the old property has it (WM_NAME, Latin-1).
    std::string title(unsigned long window, bool old = false) const
    {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d)
            return {};
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(d, window, old ? XA_WM_NAME : XInternAtom(d, "_NET_WM_NAME", False), 0, 1024,
                               False, old ? XA_STRING : XInternAtom(d, "UTF8_STRING", False), &type, &format,
                               &count, &after, &data)
                == Success
            && data) {
            text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        XCloseDisplay(d);
        return text;
    }

    // Asks the window to close, as a window manager's close button does.
    bool closeWindow(unsigned long window) const
    {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d)
            return false;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(d, window, False, NoEventMask, &e);
        XSync(d, False);
        XCloseDisplay(d);
        return sent != 0;
    }

private:
    // Whether a window manager has named itself on the root window.
    bool managed() const
    {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool named = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                                              0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && count == 1;
        if (data)
            XFree(data);
        XCloseDisplay(d);
        return named;
    }

    pid_t pid_ = -1;
    pid_t manager_ = -1;
    bool stopped_ = false;
    std::string name_;
    std::string why_;
};

// A picture as 0xRRGGBB pixels, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    bool operator==(const Picture&) const = default;
};

inline std::optional<std::string> readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An X window dump (xwd) of 24 or 32 bits a pixel in the ZPixmap format.
inline std::optional<Picture> readXwd(const std::filesystem::path& path)
{
    const auto data = readWhole(path);
    if (!data || data->size() < 100)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data->data());
    const auto card = [b](std::size_t i) {
        return std::uint32_t{b[4 * i]} << 24 | std::uint32_t{b[4 * i + 1]} << 16 | std::uint32_t{b[4 * i + 2]} << 8
            | b[4 * i + 3];
    };
    const std::uint32_t headerSize = card(0), format = card(2), width = card(4), height = card(5);
    const std::uint32_t byteOrder = card(7), bitsPerPixel = card(11), bytesPerLine = card(12);
    const std::uint32_t redMask = card(14), greenMask = card(15), blueMask = card(16), colours = card(19);
    const std::size_t start = headerSize + std::size_t{colours} * 12;
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || data->size() < start + std::size_t{bytesPerLine} * height)
        return std::nullopt;
    const auto level = [](std::uint32_t v, std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return (v >> shift) & 0xFF;
    };
    Picture p{static_cast<int>(width), static_cast<int>(height), {}};
    p.pixels.reserve(std::size_t{width} * height);
    const std::size_t bytes = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* px = b + start + std::size_t{y} * bytesPerLine + x * bytes;
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < bytes; ++k)
                v |= std::uint32_t{px[byteOrder == 0 ? k : bytes - 1 - k]} << (8 * k);
            p.pixels.push_back(level(v, redMask) << 16 | level(v, greenMask) << 8 | level(v, blueMask));
        }
    return p;
}

// A binary PPM (P6, 255 levels), as tools/screenshot.py writes one.
inline std::optional<Picture> readPpm(const std::filesystem::path& path)
{
    const auto data = readWhole(path);
    if (!data)
        return std::nullopt;
    std::istringstream in(*data);
    std::string magic;
    int width = 0, height = 0, levels = 0;
    in >> magic >> width >> height >> levels;
    in.get();
    if (magic != "P6" || levels != 255 || width <= 0 || height <= 0)
        return std::nullopt;
    const auto start = static_cast<std::size_t>(in.tellg());
    if (data->size() < start + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    Picture p{width, height, {}};
    const auto* b = reinterpret_cast<const unsigned char*>(data->data()) + start;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i)
        p.pixels.push_back(std::uint32_t{b[3 * i]} << 16 | std::uint32_t{b[3 * i + 1]} << 8 | b[3 * i + 2]);
    return p;
}

// The window's pixels as the X server holds them.
inline std::optional<Picture> windowPixels(const VirtualDisplay& display, unsigned long window,
                                           const std::filesystem::path& scratch)
{
    if (display.run({"xwd", "-silent", "-id", std::to_string(window), "-out", scratch.string()}) != 0)
        return std::nullopt;
    return readXwd(scratch);
}

}  // namespace zemo::testing
