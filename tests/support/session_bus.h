#pragma once

// A session bus of a test's own (dbus-daemon), and playerctl and dbus-send
// run on it, as a desktop's media keys and applets would.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"

namespace zemo::testing {

// Runs argv with the session bus at `address`; its standard output, or
// nothing when it does not end with status 0 within the limit.
inline bool runWithBus(const std::string& address, std::vector<std::string> argv, std::string& out,
                std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    out.clear();
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the new program; the copy dup2 makes as its standard
    // output does not carry the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        execArgsOnPath(argv);
        // Reached only when exec failed. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see end of file.
    close(pipeFds[1]);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        // Waiting in steps of 50 ms lets the loop look at the time even when the child prints
        // nothing.
        if (::poll(&fd, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // Also reaps a child killed at the limit; its status then shows a signal, so the function
    // returns false.
    waitpid(pid, &status, 0);
    // Trailing newlines and blanks go, so callers can compare with plain text.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A session bus of the test's own, listening in the folder.
struct SessionBus {
    pid_t pid = -1;
    std::string address;
    explicit SessionBus(const std::filesystem::path& folder)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const std::string listen = "--address=unix:path=" + (folder / "bus").string();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(pipeFds[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        // The address comes once the bus listens.
        address = firstLineFrom(pipeFds[0], std::chrono::seconds(10));
        close(pipeFds[0]);
    }
    ~SessionBus()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool run(std::vector<std::string> argv, std::string& out) const { return runWithBus(address, std::move(argv), out); }
    // What playerctl says of the player.
    std::string ask(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"playerctl", "--player=zemotra"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        return run(argv, out) ? out : "(failed)";
    }
    bool owned(const std::string& name) const
    {
        std::string out;
        run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + name},
            out);
        return out.find("boolean true") != std::string::npos;
    }
};

}  // namespace zemo::testing
