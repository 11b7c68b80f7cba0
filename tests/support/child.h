#pragma once

// Small pieces for the tests and the benchmark that run programs as child
// processes: a program started from a list of strings, a pseudo-terminal of a
// given size, and the wait for a child's end.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zemo::testing {

// The argument list of `args` for exec: a pointer to each string (exec writes
// to none of them), then a null.
inline std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs the program args[0] with `args` in place of this process; returns only
// when it cannot.
inline void execArgs(const std::vector<std::string>& args)
{
    const std::vector<char*> argv = argvOf(args);
    execv(argv[0], argv.data());
}

// The same, with args[0] looked for on the PATH.
inline void execArgsOnPath(const std::vector<std::string>& args)
{
    const std::vector<char*> argv = argvOf(args);
    execvp(argv[0], argv.data());
}

// No core file from this process when a signal ends it.
inline void noCoreFiles()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// A pseudo-terminal of rows x columns; false when none could be opened.
inline bool openPty(int& master, int& slave, int rows, int columns)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    return openpty(&master, &slave, nullptr, nullptr, &ws) == 0;
}

// forkpty with a terminal of rows x columns: 0 in the child, its pid in the
// parent, -1 when it failed.
inline pid_t forkPty(int& master, int rows, int columns)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    return forkpty(&master, nullptr, nullptr, &ws);
}

// Waits for the child's end until `until`, looking every `pause`: true when it
// ended, with its wait status in `status`; false when it still runs.
inline bool endedBy(pid_t pid, int& status, std::chrono::steady_clock::time_point until,
                    std::chrono::milliseconds pause)
{
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(pause);
    }
}

// The first line a child writes to `fd` (without its end), waiting for it up
// to `limit`: "" when none came.
inline std::string firstLineFrom(int fd, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::size_t end = line.find('\n');
    return end == std::string::npos ? "" : line.substr(0, end);
}

// A wait status as a shell gives it: the exit status, or 128 and the signal
// that ended the child.
inline int shellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Ends the child at once and reaps it.
inline void killAndReap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace zemo::testing
