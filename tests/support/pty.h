#pragma once

// A child on a pseudo-terminal of its own, for the tests and the benchmark: a
// function of the test's or the built program, started on the terminal as its
// controlling terminal. The test keeps the terminal's other side (to read its
// modes), reads all the child draws (into `seen`, and into a terminal of the
// tests' own where one is given), types to it, resizes it and waits for its end.

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/trace.h"
#include "support/vt_screen.h"

namespace zemo::testing {

class Pty {
public:
    using Millis = std::chrono::milliseconds;

    int master = -1;
    int slave = -1;     // the child's side, kept to read its modes
    pid_t pid = -1;     // the child, until it is reaped
    int status = 0;     // its wait status once it ended
    termios before{};   // the terminal's modes before the child began
    std::string seen;   // all it drew
    std::optional<test::VtScreen> vt;  // what it drew, as a terminal shows it, when the test asks for one

    Pty(int rows = 25, int columns = 80)
    {
        if (!openPty(master, slave, rows, columns)) {
            master = slave = -1;
            return;
        }
        tcgetattr(slave, &before);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty()
    {
        if (pid > 0)
            killAndReap(pid);
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }

    bool open() const { return master >= 0; }

    // Runs `body` in a child on the terminal: no core file, TERM=xterm-256color
    // and no COLORTERM; the child ends when body returns. False when no child came.
    bool start(const std::function<void()>& body)
    {
        if (!open())
            return false;
        pid = fork();
        if (pid == 0) {
            noCoreFiles();
            close(master);
            login_tty(dup(slave));
            setenv("TERM", "xterm-256color", 1);
            unsetenv("COLORTERM");
            body();
            _exit(99);
        }
        return pid > 0;
    }

    // Runs the program args[0] on the terminal in folder `dir`, with no ZEMO
    // and the variables of `env` set (an empty value unsets one). `limits`, run
    // in the child first, may lower its limits.
    bool run(const std::filesystem::path& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::function<void()>& limits = {})
    {
        return start([&] {
            if (limits)
                limits();
            if (chdir(dir.c_str()) != 0)
                _exit(97);
            unsetenv("ZEMO");
            for (const auto& [name, value] : env) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            execArgs(args);
            _exit(98);
        });
    }

    // Takes what the child drew, waiting for it up to `wait`; false once the
    // terminal is closed (nothing more can come).
    bool read(Millis wait)
    {
        if (master < 0) {
            std::this_thread::sleep_for(wait);
            return true;
        }
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
            return true;
        char buf[16384];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(wait);  // a hung-up terminal answers at once: no spin
            return false;
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (vt)
            vt->feed(std::string(buf, static_cast<std::size_t>(n)));
        return true;
    }
    // Reads for `span`.
    void pump(Millis span)
    {
        const auto until = std::chrono::steady_clock::now() + span;
        do
            read(Millis(10));
        while (std::chrono::steady_clock::now() < until);
    }
    // Reads until done() holds (true) or `limit` passes.
    bool waitUntil(const std::function<bool()>& done, Millis limit = Millis(20000))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            read(Millis(10));
        }
    }
    // Reads until the child has drawn `text` after its first `from` bytes.
    bool waitFor(const std::string& text, std::size_t from = 0, Millis limit = Millis(30000))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (seen.size() > from && seen.find(text, from) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > until || !read(Millis(10)))
                return false;
        }
    }
    // Types `bytes`; false when not all went.
    bool send(const std::string& bytes) const
    {
        return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void resize(int rows, int columns)
    {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        ioctl(master, TIOCSWINSZ, &ws);
        if (vt)
            vt->resize(rows, columns);
    }
    // Whether the child runs on (one that ended is reaped, its status kept).
    bool running()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }
    // Sends the child `sig`, while there is one.
    void signal(int sig) const
    {
        if (pid > 0)
            ::kill(pid, sig);
    }
    // Waits for the child's end, reading meanwhile, then reads what it drew last;
    // true when it came.
    bool ended(Millis limit = Millis(20000))
    {
        const bool end = waitUntil([this] { return !running(); }, limit);
        pump(Millis(50));
        return end;
    }
    // The same, for its wait status (0 while it had not ended).
    int endStatus(Millis limit)
    {
        return ended(limit) ? status : 0;
    }
};

// A folder the test made, which a program runs in and leaves to it.
struct InFolder {
    std::filesystem::path path;
};

// The built program on a pseudo-terminal in a folder, writing its trace to
// t.txt there.
class PtyProgram : public Pty {
public:
    std::filesystem::path dir;

    // In a new folder of its own named for `name`, gone with it.
    explicit PtyProgram(const std::string& name = "pty", int rows = 25, int columns = 80)
        : Pty(rows, columns), own_(std::in_place, name)
    {
        dir = own_->path;
    }
    // In the test's folder.
    explicit PtyProgram(InFolder folder, int rows = 25, int columns = 80) : Pty(rows, columns), dir(folder.path) {}
    ~PtyProgram()
    {
        if (pid > 0)
            killAndReap(pid);
        pid = -1;
    }
    // Runs the program with `args` after its --trace t.txt.
    bool run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
             const std::function<void()>& limits = {})
    {
        std::vector<std::string> all{ZEMO_BINARY, "--trace", "t.txt"};
        all.insert(all.end(), args.begin(), args.end());
        return Pty::run(dir, all, env, limits);
    }
    std::string trace() const { return fileText(dir / "t.txt"); }
    bool traceHas(const std::string& text, std::size_t from = 0) const
    {
        return trace().find(text, from) != std::string::npos;
    }
    // Reads until the trace holds `text` after its first `from` bytes.
    bool waitForTrace(const std::string& text, std::size_t from = 0, Millis limit = Millis(30000))
    {
        return waitUntil(
            [&] {
                const std::string t = trace();
                return t.size() > from && t.find(text, from) != std::string::npos;
            },
            limit);
    }

private:
    std::optional<Folder> own_;
};

}  // namespace zemo::testing
