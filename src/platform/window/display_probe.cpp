#include "platform/window/display_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/files.h"
#include "platform/quoted.h"

namespace zemo::window {

namespace {

// The most of a server's own words kept for the message.
constexpr std::size_t reasonLimit = 200;

std::string variable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// What is written on standard error while `call` runs, kept from it (libxcb
// writes there the reason an X server gives for refusing a connection).
std::string keptFromStandardError(const std::function<void()>& call)
{
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int kept = memfd_create("zemotra-display", MFD_CLOEXEC);
    if (saved < 0 || kept < 0 || dup2(kept, STDERR_FILENO) < 0) {
        for (const int fd : {saved, kept})
            if (fd >= 0)
                ::close(fd);
        call();
        return {};
    }
    call();
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buf[512];
    for (off_t at = 0; text.size() < reasonLimit;) {
        const ssize_t n = ::pread(kept, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    ::close(kept);
    return text;
}

// A server's words as part of one line: its lines joined, the blanks around them gone.
std::string oneLine(const std::string& text)
{
    std::string line;
    bool gap = false;
    for (const char c : text.substr(0, reasonLimit)) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            gap = !line.empty();
            continue;
        }
        if (gap)
            line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

}  // namespace

std::string x11Cause(const std::string& display)
{
    int error = 0;
    const std::string said = keptFromStandardError([&] {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
        error = xcb_connection_has_error(c);
        // The screen named must be one the server has (Xlib refuses it otherwise).
        if (error == 0 && (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(c))))
            error = XCB_CONN_CLOSED_INVALID_SCREEN;
        xcb_disconnect(c);
    });
    switch (error) {
    case 0:
        return {};
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "that is no X display's name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "the X server has no such screen";
    case XCB_CONN_ERROR:
        // An X server that answers and refuses says why; otherwise none answered.
        if (const std::string reason = oneLine(said); !reason.empty())
            return "the X server refused the connection: " + quotedName(reason);
        return "no X server answers there";
    default:
        return "the X server could not be reached (error " + std::to_string(error) + ")";
    }
}

std::string waylandCause(const std::string& display)
{
    // A socket handed over by the one who started the program: the library takes that.
    if (!variable("WAYLAND_SOCKET").empty())
        return {};
    std::string path = display.empty() ? "wayland-0" : display;
    if (path[0] != '/') {
        // A name in the folder XDG_RUNTIME_DIR names, as libwayland finds it.
        const std::string folder = variable("XDG_RUNTIME_DIR");
        if (folder.empty())
            return "XDG_RUNTIME_DIR, the folder of its socket, is not set";
        if (folder[0] != '/')
            return "XDG_RUNTIME_DIR, the folder of its socket, is no absolute path";
        path = folder + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "the path of its socket " + quotedName(path) + " is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string{"no socket can be made: "} + causeOf(errno);
    int failure = 0;
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        failure = errno;
        break;
    }
    ::close(fd);
    if (failure == 0)
        return {};
    return "no Wayland compositor answers at " + quotedName(path) + " (" + causeOf(failure) + ")";
}

std::vector<DisplayFound> answeringDisplays(std::string& error)
{
    const std::string x = variable("DISPLAY");
    const std::string wayland = variable("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) {
        error = "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return {};
    }
    std::vector<DisplayFound> found;
    std::string causes;
    const auto ask = [&](const std::string& name, const char* driver, const std::string& cause) {
        if (cause.empty()) {
            found.push_back({driver, name});
            return;
        }
        causes += (causes.empty() ? "cannot open a window on the display " : "; nor on ") + quotedName(name) + ": "
            + cause;
    };
    if (!x.empty())
        ask(x, "x11", x11Cause(x));
    if (!wayland.empty())
        ask(wayland, "wayland", waylandCause(wayland));
    if (found.empty())
        error = causes;
    return found;
}

}  // namespace zemo::window
