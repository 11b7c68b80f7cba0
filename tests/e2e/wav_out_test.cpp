// The built program writing what it plays to a WAV file (--audio-out): a
// terminal player ended by Ctrl-C, SIGTERM or a hang-up leaves a file that
// holds what was played, and a file that cannot be written (the file size
// limit, a full device) ends the program with one line and status 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator/images_test.h"
#include "support/pty.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The rip's pairs in the file: in order from the first to the last, nothing
// missing or doubled; how many, or -1 with the reason.
long ripPairsInOrder(const std::vector<std::int16_t>& s, std::string& why)
{
    long count = 0;
    test::RipPair last;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const test::RipPair p = test::ripPairOf(s[i], s[i + 1]);
        if (p.frame < 0) {
            if (last.frame >= 0) {
                why = "silence inside the play after frame " + std::to_string(last.frame);
                return -1;
            }
            continue;
        }
        const bool follows = last.frame < 0 || (p.frame == last.frame && p.pair == last.pair + 1) ||
                             (p.frame == last.frame + 1 && p.pair == 0 && last.pair == 587);
        if (!follows) {
            why = "frame " + std::to_string(p.frame) + " pair " + std::to_string(p.pair) + " after frame " +
                  std::to_string(last.frame) + " pair " + std::to_string(last.pair);
            return -1;
        }
        last = p;
        ++count;
    }
    return count;
}

// The player on a pseudo-terminal, writing what it plays to out.wav in its folder.
struct Player : testing::PtyProgram {
    bool done = false;

    Player() : PtyProgram("wav") {}
    void start(const std::string& rip)
    {
        run({"--no-audio", "--no-lookup", "--audio-out", "out.wav", "--disc", rip});
    }
    // What it drew meanwhile, and whether it ended.
    void look()
    {
        read(std::chrono::milliseconds(0));
        done = !running();
    }
    bool playing() const { return traceHas(" cmd 60 -> 04"); }
};

TEST(WavOut, ATerminalPlayerEndedByCtrlCSigtermOrAHangUpLeavesAFileOfWhatWasPlayed)
{
    test::TempDir dir;
    test::writeRaw(dir.file("rip.bin"), test::countingRip(75 * 40));
    dir.write("rip.cue", "FILE \"rip.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    struct Way {
        const char* name;
        const char* keys;
        int signal;  // sent, or that Ctrl-C raises
    };
    const Way ways[] = {{"Ctrl-C", "\x03", SIGINT}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP}};
    std::vector<Player> players(std::size(ways));
    for (std::size_t i = 0; i < players.size(); ++i)
        players[i].start(dir.file("rip.cue"));
    // All together: they play for three seconds of their own, then are ended.
    std::vector<Clock::time_point> playingSince(players.size());
    std::vector<bool> acted(players.size());
    const auto until = Clock::now() + std::chrono::seconds(60);
    bool waiting = true;
    while (waiting && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiting = false;
        for (std::size_t i = 0; i < players.size(); ++i) {
            Player& p = players[i];
            p.look();
            if (playingSince[i] == Clock::time_point{} && p.playing())
                playingSince[i] = Clock::now();
            if (!acted[i] && playingSince[i] != Clock::time_point{} &&
                Clock::now() - playingSince[i] > std::chrono::seconds(3)) {
                acted[i] = true;
                if (*ways[i].keys) {
                    [[maybe_unused]] const ssize_t n = write(p.master, ways[i].keys, 1);
                } else if (p.pid > 0) {
                    kill(p.pid, ways[i].signal);
                }
            }
            waiting = waiting || !p.done;
        }
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
        const Player& p = players[i];
        SCOPED_TRACE(ways[i].name);
        ASSERT_TRUE(p.done) << "still running";
        EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == ways[i].signal) << p.status;
        std::vector<std::int16_t> samples;
        ASSERT_NO_THROW(samples = test::readWav((p.dir / "out.wav").string())) << "a complete WAV file";
        std::string why;
        const long pairs = ripPairsInOrder(samples, why);
        EXPECT_GE(pairs, 0) << why;
        // Two seconds of play and more, less the busy time of the play command.
        // The play from 00:00:00: two seconds of pre-gap, then the rip from its
        // first pair, for the three seconds and more it had played.
        EXPECT_GE(samples.size() / 2, 3u * cdSampleRate) << "what was played is in the file";
        const auto first = std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; });
        EXPECT_EQ(first - samples.begin(), 2 * 75 * 1176);
        if (first != samples.end()) {
            EXPECT_EQ(test::ripPairOf(first[0], first[1]).frame, 150);
        }
    }
}

// The program run headless for a minute of play into out.wav with a file size
// limit of `limitBytes` (0: none); its status and what it printed.
int runHeadless(const test::TempDir& dir, const std::string& wav, long limitBytes, std::string& printed)
{
    dir.write("minute.txt", "wait 60\n");
    const std::string err = dir.file("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (limitBytes > 0) {
            rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Reported as a write that fails, as a shell that ignores the signal leaves it.
            signal(SIGXFSZ, SIG_IGN);
        }
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(ZEMO_BINARY, ZEMO_BINARY, "--headless", "--script", dir.file("minute.txt").c_str(), "--audio-out",
              wav.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    printed = testing::fileText(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WavOut, AFileThatCannotBeWrittenEndsTheRunWithOneLineAndStatusOneAndWhatWasWrittenStaysReadable)
{
    test::TempDir dir;
    std::string printed;
    const std::string wav = dir.file("out.wav");
    EXPECT_EQ(runHeadless(dir, wav, 1'000'000, printed), 1);
    EXPECT_EQ(printed, "zemotra: cannot write the audio file \"" + wav + "\": it has reached the file size limit\n");
    std::vector<std::int16_t> samples;
    ASSERT_NO_THROW(samples = test::readWav(wav)) << "the header counts what the file holds";
    EXPECT_GT(samples.size() * 2, 900'000u) << "written up to the limit";

    // A device that is always full: refused before the run starts.
    EXPECT_EQ(runHeadless(dir, "/dev/full", 0, printed), 2);
    EXPECT_EQ(printed, "zemotra: cannot write the audio file \"/dev/full\": no space is left on the device\n");
}

}  // namespace
}  // namespace zemo
