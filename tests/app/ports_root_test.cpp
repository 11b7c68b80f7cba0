// With --ports the program keeps root for the grant of the card's ports
// alone: run as root for another user (set-user-ID root, or through sudo), it
// opens nothing the user named before it has given root up. The grant is
// faked (no real ports are touched); giving root up is the real one, and an
// inotify watch on the user's folder sees every file opened there, in order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/ports/real_ports.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr const char* dropped = "root-given-up";  // made in the folder once root has been given up

// A folder anyone may enter, with a disc whose sheet and sound only root may read.
struct UserFolder {
    fs::path dir = fs::temp_directory_path() / ("zemo_ports_root_" + std::to_string(getpid()));
    UserFolder()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all);
        std::ofstream(dir / "a.bin", std::ios::binary) << std::string(2352 * 75 * 4, '\0');
        std::ofstream(dir / "a.cue") << "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        fs::permissions(dir / "a.bin", fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir / "a.cue", fs::perms::owner_read | fs::perms::owner_write);
    }
    ~UserFolder()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

struct Outcome {
    int status = -1;
    std::string said;
    std::vector<std::string> opened;  // in the folder, in order
    uid_t droppedOwner = 0;           // of the file made once root was given up
};

// Runs the whole program in a child that is root on behalf of nobody.
Outcome runAsRootFor(const UserFolder& folder, bool throughSudo, std::vector<std::string> args)
{
    Outcome run;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, folder.dir.c_str(), IN_OPEN), 0);
    int said[2];
    EXPECT_EQ(pipe(said), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(said[1], 1);
        dup2(said[1], 2);
        if (chdir(folder.dir.c_str()) != 0 || setgroups(0, nullptr) != 0)
            _exit(97);
        // No display: the faked ports are never polled.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (throughSudo) {
            setenv("SUDO_UID", std::to_string(nobody).c_str(), 1);
            setenv("SUDO_GID", std::to_string(nobody).c_str(), 1);
        } else if (setresgid(nobody, 0, 0) != 0 || setresuid(nobody, 0, 0) != 0) {
            _exit(96);
        }
        PortPrivileges privileges;
        privileges.grant = [](unsigned long, unsigned long, int) { return 0; };
        privileges.dropRoot = [] {
            const std::string why = systemPortPrivileges().dropRoot();
            if (why.empty())
                close(open(dropped, O_WRONLY | O_CREAT, 0644));
            return why;
        };
        args.insert(args.begin(), "zemotra");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(runMain(static_cast<int>(args.size()), argv.data(), privileges));
    }
    close(said[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = read(said[0], buffer.data(), buffer.size())) > 0;)
        run.said.append(buffer.data(), static_cast<std::size_t>(n));
    close(said[0]);
    alignas(inotify_event) std::array<char, 65536> events{};
    for (ssize_t n; (n = read(watch, events.data(), events.size())) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
            if (e->len > 0)
                run.opened.emplace_back(e->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    close(watch);
    struct stat st{};
    if (stat((folder.dir / dropped).c_str(), &st) == 0)
        run.droppedOwner = st.st_uid;
    return run;
}

TEST(PortsAsRoot, NothingTheUserNamedIsOpenedBeforeRootIsGivenUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as root for another user";
    struct Case {
        const char* what;
        bool throughSudo;
        std::vector<std::string> args;
        int status;
        std::string said;
        bool givenUp;  // root given up (the run went on past the options)
    };
    const Case cases[] = {
        {"set-user-ID root, a disc and a WAV file named", false, {"--ports", "--audio-out", "out.wav", "a.cue"}, 2,
         "zemotra: --audio-out needs the emulated card, not --ports\n", false},
        {"through sudo, a disc and a WAV file named", true, {"--ports", "--audio-out", "out.wav", "a.cue"}, 2,
         "zemotra: --audio-out needs the emulated card, not --ports\n", false},
        {"set-user-ID root, a disc named", false, {"--ports", "a.cue"}, 1,
         "zemotra: standard input and output must be a terminal (or use --headless)\n", true},
        {"through sudo, a disc named, in a window", true, {"--ports", "--window", "--disc", "a.cue"}, 1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UserFolder folder;
        const Outcome run = runAsRootFor(folder, c.throughSudo, c.args);
        EXPECT_EQ(run.status, c.status) << run.said;
        if (!c.said.empty()) {
            EXPECT_EQ(run.said, c.said);
        }
        std::string before;
        for (const std::string& name : run.opened) {
            if (name == dropped)
                break;
            before += name + " ";
        }
        EXPECT_EQ(before, "") << "opened as root";
        if (c.givenUp) {
            EXPECT_NE(std::find(run.opened.begin(), run.opened.end(), dropped), run.opened.end());
            EXPECT_EQ(run.droppedOwner, nobody) << "root is given up for the user who asked";
        }
        EXPECT_FALSE(fs::exists(folder.dir / "out.wav"));
    }
}

}  // namespace
}  // namespace zemo
