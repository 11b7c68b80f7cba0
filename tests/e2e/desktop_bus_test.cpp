// The built program on a pseudo-terminal, followed by the desktop: its
// title (OSC 2) on the terminal, and MPRIS on a private session bus of the
// test's own, driven with playerctl as a desktop's media keys would drive it.
// What the bus says is held against the drive's trace and the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bcd.h"
#include "support/pty.h"
#include "support/session_bus.h"
#include "support/trace.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using testing::SessionBus;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::Folder;

// The player on a pseudo-terminal of 80x25, in its folder, on the bus at `busAddress`.
struct Program : testing::PtyProgram {
    Program(const fs::path& folder, const std::string& busAddress, const std::vector<std::string>& extra)
        : PtyProgram(testing::InFolder{folder})
    {
        std::vector<std::string> args{"--no-audio"};
        args.insert(args.end(), extra.begin(), extra.end());
        run(args, {{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
    }
};

// The place in the track, in seconds, of the last Q record in the trace (0
// in a pre-gap, where the time counts down to the track's start).
double lastQSeconds(const std::string& trace)
{
    const auto lines = testing::commandLines(trace, 0, [](const testing::TraceLine& l) {
        return l.sent == "50" && l.answer.rfind("01 ", 0) == 0;
    });
    if (lines.empty())
        return -1;
    std::vector<int> q = testing::bytesOf(lines.back().answer);
    if (q.size() < 6)
        return -1;
    if (q[2] == 0)
        return 0;
    return fromBcd(q[3]) * 60 + fromBcd(q[4]) + fromBcd(q[5]) / 75.0;
}

// The Q record's place, held between two readings of the trace around playerctl's.
void expectPositionFollowsQ(Program& p, const SessionBus& bus)
{
    const double before = lastQSeconds(p.trace());
    const std::string said = bus.ask({"position"});
    const double after = lastQSeconds(p.trace());
    ASSERT_GE(before, 0);
    ASSERT_NE(said, "(failed)");
    const double position = std::stod(said);
    EXPECT_GE(position, before - 0.5) << said;
    EXPECT_LE(position, after + 0.5) << said;
}

const std::string pauseSymbol = "\xe2\x96\x8c\xe2\x96\x8c";  // two of character 221

TEST(DesktopBus, MediaKeysThroughMprisAreThePlayersKeys)
{
    Folder folder("mpris");
    SessionBus bus(folder.path);
    ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
    Program p(folder.path, bus.address, {});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.waitForTrace(" cmd 60 -> 04", 0)) << "it never played";
    ASSERT_TRUE(p.waitFor("\x1b]2;track 1/12\x07")) << "no title for track 1";
    const auto saved = p.seen.find("\x1b[22;2t");
    ASSERT_NE(saved, std::string::npos) << "the terminal's own title kept";
    EXPECT_LT(saved, p.seen.find("\x1b]2;ZEMOTRA\x07"));

    // A follower of the bus's change signals, as a desktop applet is.
    const pid_t follower = fork();
    if (follower == 0) {
        const int out = open((folder.path / "follow.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        execlp("playerctl", "playerctl", "--player=zemotra", "--follow", "status", static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto followed = [&] { return testing::fileText(folder.path / "follow.txt"); };
    for (int i = 0; i < 200 && followed().empty(); ++i)
        p.pump(50ms);
    EXPECT_EQ(followed(), "Playing\n") << "the follower sees the player";

    EXPECT_EQ(bus.ask({"status"}), "Playing");
    EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "1");
    EXPECT_EQ(bus.ask({"metadata", "mpris:trackid"}), "'/org/zemotra/disc1/track1'");
    EXPECT_EQ(bus.ask({"metadata", "mpris:length"}), "225266666") << "3:45.20";
    expectPositionFollowsQ(p, bus);

    // PlayPause: the pause key; the pause panel shows and the drive pauses.
    std::size_t mark = p.seen.size();
    std::size_t traced = p.trace().size();
    bus.ask({"play-pause"});
    EXPECT_TRUE(p.waitFor(pauseSymbol, mark)) << "no pause panel";
    EXPECT_TRUE(p.waitForTrace(" cmd 18", traced));
    EXPECT_EQ(bus.ask({"status"}), "Paused");
    EXPECT_EQ(bus.ask({"pause"}), "") << "a pause while paused does nothing";
    bus.ask({"play-pause"});
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"status"}), "Playing");

    // Next: the track-forward key; the drive plays track 2 to the last, the title follows.
    mark = p.seen.size();
    traced = p.trace().size();
    bus.ask({"next"});
    EXPECT_TRUE(p.waitForTrace(" cmd E8 02 12", traced)) << "no play of track 2";
    EXPECT_TRUE(p.waitFor("\x1b]2;track 2/12\x07", mark)) << "the title did not follow";
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "2");
    EXPECT_EQ(bus.ask({"metadata", "mpris:trackid"}), "'/org/zemotra/disc1/track2'");
    expectPositionFollowsQ(p, bus);

    // SetPosition one minute in: ten-second skips, one play from the target.
    traced = p.trace().size();
    const auto asked = Clock::now();
    bus.ask({"position", "60"});
    EXPECT_TRUE(p.waitForTrace(" cmd E0 ", traced)) << "no play from the target";
    p.pump(1500ms);
    const double at = std::stod(bus.ask({"position"}));
    // Within five seconds of the target, and on from there by at most the time since.
    EXPECT_GT(at, 55);
    EXPECT_LT(at, 65 + std::chrono::duration<double>(Clock::now() - asked).count());
    expectPositionFollowsQ(p, bus);

    // Stop: cue to the track's start and hold, the player's own stop.
    traced = p.trace().size();
    bus.ask({"stop"});
    EXPECT_TRUE(p.waitForTrace(" cmd 10 ", traced)) << "no cue";
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"status"}), "Stopped");
    EXPECT_LT(std::stod(bus.ask({"position"})), 1.0);
    EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "2") << "stopped at track 2's start";
    // Play: from there.
    traced = p.trace().size();
    bus.ask({"play"});
    EXPECT_TRUE(p.waitForTrace(" cmd E0 ", traced)) << "no play";
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"status"}), "Playing");

    // The title is given back once the player ends.
    mark = p.seen.size();
    p.send("Q");
    ASSERT_TRUE(p.ended(10s));
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
    const auto back = p.seen.rfind("\x1b[23;2t");
    ASSERT_NE(back, std::string::npos);
    EXPECT_GT(back, p.seen.rfind("\x1b]2;"));
    EXPECT_EQ(p.seen.find("no session bus", mark), std::string::npos);

    // Every change of state went out as a signal.
    kill(follower, SIGTERM);
    waitpid(follower, nullptr, 0);
    EXPECT_EQ(followed().rfind("Playing\nPaused\nPlaying\nStopped\nPlaying\n", 0), 0u) << followed();
}

// A method call of the player's on the bus, as dbus-send makes it; its reply.
std::string call(const SessionBus& bus, const std::string& method, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.zemotra",
                                  "/org/mpris/MediaPlayer2", method};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return bus.run(argv, out) ? out : "(failed)";
}

std::string property(const SessionBus& bus, const std::string& interface, const std::string& name)
{
    return call(bus, "org.freedesktop.DBus.Properties.Get", {"string:" + interface, "string:" + name});
}

// The commands after `from` in the trace that move the drive (seek, play).
std::vector<std::string> movesIn(const std::string& trace, std::size_t from)
{
    std::vector<std::string> found;
    for (const std::string& move : testing::movesOf(trace, from))
        if (move.rfind("10 ", 0) == 0 || move.rfind("E0 ", 0) == 0 || move.rfind("E8 ", 0) == 0)
            found.push_back(move);
    return found;
}

// The largest and smallest offsets and places a bus call can carry, shuffle
// play on and off, and Quit, which ends the player as Q does.
TEST(DesktopBus, ExtremeSeeksShuffleAndQuit)
{
    Folder folder("mpris_quit");
    SessionBus bus(folder.path);
    ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
    Program p(folder.path, bus.address, {});
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.waitForTrace(" cmd 60 -> 04", 0)) << "it never played";
    ASSERT_TRUE(p.waitFor("\x1b]2;track 1/12\x07")) << "not on the bus yet";
    p.pump(500ms);
    const std::string root = "org.mpris.MediaPlayer2";
    const std::string player = "org.mpris.MediaPlayer2.Player";
    EXPECT_NE(property(bus, root, "CanQuit").find("boolean true"), std::string::npos);
    EXPECT_NE(property(bus, root, "DesktopEntry").find("string \"zemotra\""), std::string::npos);
    EXPECT_NE(property(bus, player, "Shuffle").find("boolean false"), std::string::npos);
    EXPECT_EQ(property(bus, player, "LoopStatus"), "(failed)") << "no loop status the keys could give";

    // On by the most: past the track's end, the next track.
    std::size_t traced = p.trace().size();
    EXPECT_NE(call(bus, player + ".Seek", {"int64:9223372036854775807"}), "(failed)");
    EXPECT_TRUE(p.waitForTrace(" cmd E8 02 12", traced)) << "no play of track 2";
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "2");
    // A minute into it, then back by the least: the track's start.
    bus.ask({"position", "60"});
    p.pump(2500ms);
    ASSERT_GT(std::stod(bus.ask({"position"})), 50);
    traced = p.trace().size();
    EXPECT_NE(call(bus, player + ".Seek", {"int64:-9223372036854775808"}), "(failed)");
    EXPECT_TRUE(p.waitForTrace(" cmd E", traced)) << "no play from the start";
    p.pump(1500ms);
    EXPECT_LT(std::stod(bus.ask({"position"})), 5);
    EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "2");
    // Places outside the track are left alone, however far.
    const std::string track = "objpath:/org/zemotra/disc1/track2";
    traced = p.trace().size();
    for (const char* place : {"int64:9223372036854775807", "int64:-9223372036854775808", "int64:-1"})
        EXPECT_NE(call(bus, player + ".SetPosition", {track, place}), "(failed)") << place;
    p.pump(2000ms);
    EXPECT_EQ(movesIn(p.trace(), traced), std::vector<std::string>{});
    // On by 10^18: the next track again.
    traced = p.trace().size();
    EXPECT_NE(call(bus, player + ".Seek", {"int64:1000000000000000000"}), "(failed)");
    EXPECT_TRUE(p.waitForTrace(" cmd E8 03 12", traced)) << "no play of track 3";
    p.pump(1500ms);

    // Shuffle: the player's shuffle play, one track of the shuffled queue at a time.
    traced = p.trace().size();
    bus.ask({"shuffle", "On"});
    EXPECT_TRUE(p.waitForTrace(" cmd E8 ", traced)) << "no shuffle play";
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"shuffle"}), "On");
    const auto plays = movesIn(p.trace(), traced);
    ASSERT_FALSE(plays.empty());
    const std::string last = plays.back();  // "E8 NN NN": from track NN to the same
    ASSERT_GE(last.size(), 8u) << last;
    EXPECT_EQ(last.substr(3, 2), last.substr(6, 2)) << "one track: " << last;
    EXPECT_EQ(bus.ask({"status"}), "Playing");
    bus.ask({"shuffle", "Off"});
    p.pump(1500ms);
    EXPECT_EQ(bus.ask({"shuffle"}), "Off");
    EXPECT_EQ(bus.ask({"status"}), "Playing") << "the track plays on to its end";

    // Quit: as Q, the program ends with status 0 and leaves the bus.
    traced = p.trace().size();
    EXPECT_NE(call(bus, root + ".Quit"), "(failed)");
    ASSERT_TRUE(p.ended(10s)) << "Quit did not end the player";
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
    EXPECT_EQ(p.trace().find(" cmd 12", traced), std::string::npos) << "Q leaves the drive as it is";
    EXPECT_NE(p.seen.rfind("\x1b[?1049l"), std::string::npos) << "the shell's screen back";
    EXPECT_FALSE(bus.owned("org.mpris.MediaPlayer2.zemotra"));
}

TEST(DesktopBus, NoBusNoTitleAndTheOptionsThatLeaveThemAlone)
{
    Folder folder("nobus");
    SessionBus bus(folder.path);
    ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
    fs::create_directories(folder.path / "a");
    fs::create_directories(folder.path / "b");
    // No bus where the address says: play goes on, one line at the end.
    Program noBus(folder.path / "a", "unix:path=" + (folder.path / "none").string(), {});
    // Both left alone, with a bus there to join.
    Program alone(folder.path / "b", bus.address, {"--no-title", "--no-mpris"});
    ASSERT_TRUE(noBus.waitForTrace(" cmd 60 -> 04", 0));
    ASSERT_TRUE(alone.waitForTrace(" cmd 60 -> 04", 0));
    noBus.pump(500ms);
    alone.pump(500ms);
    EXPECT_FALSE(bus.owned("org.mpris.MediaPlayer2.zemotra"));
    EXPECT_NE(noBus.seen.find("\x1b]2;track 1/12\x07"), std::string::npos) << "the title needs no bus";

    noBus.send("Q");
    alone.send("Q");
    ASSERT_TRUE(noBus.ended(10s));
    ASSERT_TRUE(alone.ended(10s));
    EXPECT_TRUE(WIFEXITED(noBus.status) && WEXITSTATUS(noBus.status) == 0) << noBus.status;
    EXPECT_TRUE(WIFEXITED(alone.status) && WEXITSTATUS(alone.status) == 0) << alone.status;
    // The line comes after the terminal is given back (the cursor shown again).
    const auto line = noBus.seen.find("zemotra: no session bus (");
    ASSERT_NE(line, std::string::npos) << noBus.seen.substr(noBus.seen.size() > 300 ? noBus.seen.size() - 300 : 0);
    EXPECT_GT(line, noBus.seen.rfind("\x1b[?25h"));
    EXPECT_NE(noBus.seen.find("playing on without the desktop's media keys", line), std::string::npos);

    EXPECT_EQ(alone.seen.find("\x1b]2;"), std::string::npos) << "--no-title sets no title";
    EXPECT_EQ(alone.seen.find("\x1b[22;2t"), std::string::npos);
    EXPECT_EQ(alone.seen.find("\x1b[23;2t"), std::string::npos);
    EXPECT_EQ(alone.seen.find("session bus"), std::string::npos);
}

}  // namespace
}  // namespace zemo
