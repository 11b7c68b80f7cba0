// Discs that cannot be read are refused in one line that names the file and
// the real cause, through the machine and through the program (status 2),
// and nothing waits on a FIFO or a device. Each check runs in a child with a
// time limit, so a hang fails the test instead of stopping the run; a file
// the user may not read is tried as an ordinary user when the tests run as root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "nero_image.h"
#include "platform/cdrom/linux_cdrom.h"
#include "support/program_copy.h"
#include "support/sanitizers.h"

namespace zemo {
namespace {

using test::TempDir;

constexpr int secondsLimit = 20;

struct Outcome {
    bool hung = false;
    int status = -1;        // the child's exit status
    std::string out;        // what it wrote to the pipe
    std::string err;        // its standard error
};

void becomeOrdinaryUser()
{
    if (::geteuid() != 0)
        return;
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(99);
}

// Reads both pipes until the child ends or the limit passes (then it is killed).
Outcome finish(pid_t child, int outFd, int errFd)
{
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsLimit);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.hung = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
            } else {
                (p.fd == outFd ? o.out : o.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (o.hung)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// A disc opened in a child: "ok", or the message it refused the disc with.
Outcome checkInChild(const std::string& disc, bool ordinaryUser)
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        if (ordinaryUser)
            becomeOrdinaryUser();
        std::string said = "ok";
        try {
            (void)openDisc(disc, &linuxCdromDrives());
        } catch (const MachineError& e) {
            said = e.what();
        }
        [[maybe_unused]] const ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    return finish(child, out[0], err[0]);
}

// The program, headless, with the disc; its standard error.
Outcome runProgram(const std::string& disc, const std::string& script, bool ordinaryUser)
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    // The ordinary user may not reach the build folder: it runs a copy.
    const std::string program = ordinaryUser && ::geteuid() == 0 ? test::programForAnyUser() : std::string(ZEMO_BINARY);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        if (ordinaryUser)
            becomeOrdinaryUser();
        ::execl(program.c_str(), program.c_str(), "--headless", "--script", script.c_str(), "--disc", disc.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return finish(child, out[0], err[0]);
}

TEST(DiscErrors, EachIsOneLineNamingTheFileAndTheRealCauseAndNothingHangs)
{
    TempDir dir;
    dir.write("s.txt", "wait 1\n");
    test::writeRaw(dir.file("a.bin"), test::noise(30, 1));
    dir.write("locked.cue", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("locked.bin", std::string(2352 * 4, '\1'));
    ::chmod(dir.file("locked.cue").c_str(), 0);
    ::chmod(dir.file("locked.bin").c_str(), 0);
    dir.write("lockedbin.cue", "FILE \"locked.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_directories(dir.file("empty"));
    dir.write("dir.cue", "FILE \"sub\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("dir.toc", "CD_DA\nTRACK AUDIO\nFILE \"sub\" 0\n");
    dir.write("gone.cue", "FILE \"gone.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("latin1.cue", "FILE \"caf\xE9.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    ASSERT_EQ(::mkfifo(dir.file("pipe.cue").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.flac").c_str(), 0600), 0);
    dir.write("fifo.cue", "FILE \"pipe.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("fifo.toc", "CD_DA\nTRACK AUDIO\nFILE \"pipe.bin\" 0\n");
    dir.write("fifodata.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"pipe.bin\"\n");
    dir.write("fifowave.cue", "FILE \"pipe.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("cdtext.nrg", fuzz::neroImageWithCdText(false));
    // MPEG audio in a WAVE file, and MPEG frames named .flac: nothing the
    // decoder has to say of them reaches standard error.
    {
        std::ifstream in(std::string(ZEMO_FUZZ_DIR) + "/regressions/image/wav_of_mpeg_audio_whose_decoder_writes_on_the_terminal",
                         std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1u);
        dir.write("mpeg.wav", bytes.substr(1));
    }
    dir.write("frames.flac", std::string("\xFF\xFB\x90\x64") + std::string(1500, '\x5A'));

    struct Case {
        std::string disc;
        std::string names;  // as the message shows it
        std::string says;
        bool ordinaryUser = false;
    };
    const std::vector<Case> cases{
        {dir.file("locked.cue"), "locked.cue", "permission denied", true},
        {dir.file("lockedbin.cue"), "locked.bin", "permission denied", true},
        {dir.file("dir.cue"), "sub", "is a directory"},
        {dir.file("dir.toc"), "sub", "is a directory"},
        {dir.file("gone.cue"), "gone.flac", "no such file or directory"},
        {dir.file("nothere.cue"), "nothere.cue", "no such file or directory"},
        {dir.file("latin1.cue"), "caf\\xe9.bin", "no such file or directory"},
        {dir.file("bad\x1b[31m.toc"), "bad\\x1b[31m.toc", "no such file or directory"},
        {dir.file("pipe.cue"), "pipe.cue", "is not a regular file"},
        {dir.file("pipe.flac"), "pipe.flac", "is not a regular file"},
        {dir.file("fifo.cue"), "pipe.bin", "is not a regular file"},
        {dir.file("fifo.toc"), "pipe.bin", "is not a regular file"},
        {dir.file("fifodata.toc"), "pipe.bin", "is not a regular file"},
        {dir.file("fifowave.cue"), "pipe.flac", "is not a regular file"},
        {"/dev/zero", "/dev/zero", "is not a regular file"},
        {dir.file("empty"), "empty", "holds no audio files"},
        {dir.file("cdtext.nrg"), "cdtext.nrg", "malformed"},
        {dir.file("mpeg.wav"), "mpeg.wav", "holds no sound that can be decoded"},
        {dir.file("frames.flac"), "frames.flac", "not of a kind this player reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        // This build's allocator lets libcdio free twice unnoticed.
        if (c.names == "cdtext.nrg" && !test::doubleFreeEndsAProgram)
            continue;
        const Outcome checked = checkInChild(c.disc, c.ordinaryUser);
        ASSERT_FALSE(checked.hung) << "the check waited";
        const std::string& message = checked.out;
        EXPECT_NE(message, "ok");
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find(c.names), std::string::npos) << "names the file: " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        for (const char raw : {'\x1b', '\xE9', '\0'})
            EXPECT_EQ(message.find(raw), std::string::npos) << "a raw byte of the name: " << message;
        EXPECT_EQ(checked.err, "") << "nothing else reaches standard error";

        const Outcome run = runProgram(c.disc, dir.file("s.txt"), c.ordinaryUser);
        ASSERT_FALSE(run.hung) << "the program waited";
        EXPECT_EQ(run.status, 2);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace zemo
