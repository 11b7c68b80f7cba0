// The built program on a pseudo-terminal with a disc that names nothing of
// itself, looking its names up on a web server of the test's own standing
// for MusicBrainz: the names reach the title bar and MPRIS (on a private
// session bus) and never the page, a second run is answered by the cache,
// and a server that fails in any way leaves the player playing, with one
// notice at most on the way out.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/lookup/lookup.h"
#include "emulator/media.h"
#include "support/pty.h"
#include "support/session_bus.h"
#include "support/trace.h"
#include "support/vt_screen.h"
#include "support/web_server.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::Folder;

// A disc of three silent tracks of 40, 30 and 30 seconds, in a cue sheet
// over a file with no sound in it (sparse), naming nothing; with `named`
// the sheet names the album.
std::string writeDisc(const fs::path& dir, bool named = false)
{
    const std::int64_t bytes = 100LL * 75 * samplesPerSector * 2;
    {
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
    }
    fs::resize_file(dir / "disc.bin", static_cast<std::uintmax_t>(bytes));
    std::ofstream(dir / "disc.cue") << (named ? "TITLE \"Its Own Title\"\n" : "")
                                    << "FILE \"disc.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                       " TRACK 02 AUDIO\n  INDEX 01 00:40:00\n TRACK 03 AUDIO\n  INDEX 01 01:10:00\n";
    return (dir / "disc.cue").string();
}

std::string trackJson(const std::string& title, int millis, const std::string& artist = "")
{
    std::string credit = artist.empty() ? "" : R"(, "artist-credit": [{"name": ")" + artist + R"(", "joinphrase": "", "artist": {"name": ")" + artist + R"("}}])";
    return R"({"title": ")" + title + R"(", "length": )" + std::to_string(millis) + credit +
           R"(, "recording": {"title": ")" + title + R"(", "length": )" + std::to_string(millis) + "}}";
}

// The web service's answer for the disc: two releases with its ID, the second
// a closer fit of the tracks' lengths.
std::string answerFor(const std::string& id)
{
    const auto release = [&](const std::string& mbid, const std::string& title, int off) {
        return R"({"id": ")" + mbid + R"(", "title": ")" + title + R"(", "date": "1999", "country": "XE",
          "artist-credit": [{"name": "The Drives", "joinphrase": ""}],
          "media": [{"position": 1, "format": "CD", "discs": [{"id": ")" + id + R"("}], "track-count": 3,
            "tracks": [)" + trackJson("First Light", 40000 + off, "Guest Singer") + ", " + trackJson("Second Wind", 30000 + off) +
               ", " + trackJson("Third Rail", 30000 - off) + "]}]}";
    };
    return R"({"id": ")" + id + R"(", "sectors": 7650, "offset-count": 3, "releases": [)" +
           release("a1a1a1a1-0000-4000-8000-000000000001", "Early Pressing", 2500) + ", " +
           release("b2b2b2b2-0000-4000-8000-000000000002", "Songs of the Bus", 0) + "]}";
}

const std::string namedTitle = "\x1b]2;track 1/3: First Light - Guest Singer\x07";

// The player on a pseudo-terminal of 80x25, in its folder, with its own cache.
struct Program : testing::PtyProgram {
    Program(const fs::path& folder, const fs::path& cache, const std::vector<std::string>& extra,
            const std::string& busAddress = "")
        : PtyProgram(testing::InFolder{folder})
    {
        vt.emplace(25, 80);
        fs::create_directories(dir);
        std::vector<std::string> args{"--no-audio"};
        if (busAddress.empty())
            args.push_back("--no-mpris");
        args.insert(args.end(), extra.begin(), extra.end());
        std::map<std::string, std::string> env{{"LC_ALL", "C.UTF-8"}, {"XDG_CACHE_HOME", cache.string()}};
        if (!busAddress.empty())
            env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env[proxy] = "";
        run(args, env);
    }
    // Q, again while a key before it may still hold the player (a skip, a pause).
    bool quit()
    {
        for (int i = 0; i < 5; ++i) {
            send("Q");
            if (ended(2s))
                return true;
        }
        return false;
    }
    // The page as the terminal shows it.
    std::string page() const
    {
        std::string s;
        for (int r = 1; r <= 25; ++r)
            s += vt->row(r) + "\n";
        return s;
    }
    // The lines the program said after the terminal was given back.
    std::vector<std::string> farewell() const
    {
        std::vector<std::string> lines;
        for (std::size_t at = seen.find("zemotra: "); at != std::string::npos; at = seen.find("zemotra: ", at + 1))
            lines.push_back(seen.substr(at, seen.find_first_of("\r\n", at) - at));
        return lines;
    }
    std::size_t countInTrace(const std::string& text) const
    {
        return static_cast<std::size_t>(testing::countOf(trace(), text));
    }
};

std::string discIdOf(const std::string& cue) { return discIdentityOf(openDisc(cue)->layout())->musicBrainz; }

TEST(LookupProgram, NamesReachTheTitleBarAndMprisNeverThePageAndTheCacheAnswersTheSecondRun)
{
    Folder folder("names");
    testing::SessionBus bus(folder.path);
    ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
    testing::WebServer server(folder.path / "web");
    ASSERT_GT(server.port, 0) << "no python3";
    const std::string disc = writeDisc(folder.path);
    const std::string id = discIdOf(disc);
    server.answer(id, answerFor(id));
    const fs::path cache = folder.path / "cache";
    const std::vector<std::string> args{"--lookup-server", server.root(), disc};

    {
        Program p(folder.path / "one", cache, args, bus.address);
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(p.waitFor(namedTitle)) << "the names never reached the title";
        p.pump(1500ms);
        EXPECT_EQ(bus.ask({"metadata", "xesam:album"}), "Songs of the Bus") << "the closer fit of the two releases";
        EXPECT_EQ(bus.ask({"metadata", "xesam:artist"}), "Guest Singer");
        EXPECT_EQ(bus.ask({"metadata", "xesam:title"}), "First Light");
        EXPECT_EQ(bus.ask({"metadata", "xesam:trackNumber"}), "1");
        // Track 2 by the release's artist.
        const std::size_t mark = p.seen.size();
        p.send("'");
        EXPECT_TRUE(p.waitFor("\x1b]2;track 2/3: Second Wind - The Drives\x07", mark));

        const std::string page = p.page();
        for (const char* name : {"First Light", "Second Wind", "Songs of", "Drives", "Guest"})
            EXPECT_EQ(page.find(name), std::string::npos) << name << " on the page:\n" << page;

        ASSERT_TRUE(p.quit());
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
        EXPECT_EQ(p.farewell(), std::vector<std::string>{
                                    "zemotra: the disc's names are those of release b2b2b2b2-0000-4000-8000-000000000002 "
                                    "(\"Songs of the Bus\" by The Drives, 1999, XE), the best fit of 2 releases with its ID " +
                                    id});
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].agent, "zemotra/" ZEMO_VERSION " ( https://zemotra.example/ )");
    EXPECT_EQ(requests[0].path.rfind("/ws/2/discid/" + id + "?inc=recordings+artist-credits&", 0), 0u) << requests[0].path;
    EXPECT_TRUE(fs::is_regular_file(cache / "zemotra" / (id + ".json")));

    // The second run: the names from the cache, the server not asked.
    {
        Program p(folder.path / "two", cache, args, bus.address);
        ASSERT_TRUE(p.waitFor(namedTitle)) << "the cache did not answer";
        ASSERT_TRUE(p.quit());
    }
    EXPECT_EQ(server.requests().size(), 1u) << "the cache answered the second run";
}

using testing::closedPort;

TEST(LookupProgram, AServerThatFailsLeavesThePlayerPlayingWithOneNoticeAtMost)
{
    Folder folder("faults");
    testing::WebServer server(folder.path / "web");
    ASSERT_GT(server.port, 0) << "no python3";
    const std::string disc = writeDisc(folder.path);
    const std::string id = discIdOf(disc);
    server.answer(id, answerFor(id));
    const std::string failed = "zemotra: the disc's names could not be looked up at ";

    // What the way out says: nothing, one line ending so, or one line in curl's own words.
    enum class Said { nothing, exactly, inCurlsWords, chosen };
    const struct Case {
        const char* what;
        std::string server;
        int requests;  // made to it, -1 for none to count
        Said said;
        std::string notice;  // the end of the one line
        bool named;          // the names came after all
        bool quitEarly;      // quit while the request is in flight
    } cases[] = {
        {"a server that stalls", server.root("stall"), -1, Said::exactly, ": no answer came within 8 seconds", false, false},
        {"a server that stalls, left at once", server.root("stall"), -1, Said::nothing, "", false, true},
        {"a reset", server.root("reset"), 1, Said::inCurlsWords, "", false, false},
        {"no server", "http://127.0.0.1:" + std::to_string(closedPort()), -1, Said::inCurlsWords, "", false, false},
        {"503 with Retry-After, always", server.root("busy"), 3, Said::exactly,
         ": the server is busy (status 503) and asks to wait a second", false, false},
        {"503 with Retry-After, once", server.root("busyonce"), 2, Said::chosen, "", true, false},
        {"a 10 MB answer", server.root("huge"), 1, Said::exactly, ": the answer is longer than 4 MB", false, false},
        {"a malformed answer", server.root("malformed"), 1, Said::exactly,
         ": its answer is not the web service's: it is not JSON", false, false},
    };
    std::vector<std::unique_ptr<Program>> players;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        players.push_back(std::make_unique<Program>(folder.path / std::to_string(i), folder.path / ("cache" + std::to_string(i)),
                                                    std::vector<std::string>{"--lookup-server", cases[i].server, disc}));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(players[i]->waitForTrace(" cmd 60 -> 04", 0)) << cases[i].what << ": it never played";

    // While the lookups run or fail the player goes on: its position reads
    // go on, and a key (the pause) reaches the drive.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Program& p = *players[i];
        const std::size_t reads = p.countInTrace(" cmd 50 ");
        const std::size_t traced = p.trace().size();
        p.send(" ");
        EXPECT_TRUE(p.waitForTrace(" cmd 18", traced, 10s)) << cases[i].what << ": the pause key did nothing";
        EXPECT_GT(p.countInTrace(" cmd 50 "), reads) << cases[i].what;
        p.send(" ");
        if (cases[i].quitEarly) {
            EXPECT_TRUE(p.quit()) << cases[i].what << ": it did not end while the server held its request";
        }
    }
    // Past every bound of a request (eight seconds, three tries a second apart).
    for (auto& p : players)
        p->pump(500ms);
    for (int i = 0; i < 20; ++i)
        for (auto& p : players)
            p->pump(25ms);
    std::this_thread::sleep_for(6s);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Program& p = *players[i];
        if (!c.quitEarly) {
            p.pump(100ms);
            const std::size_t traced = p.trace().size();
            p.pump(500ms);
            EXPECT_GT(p.trace().size(), traced) << c.what << ": it stopped playing";
            ASSERT_TRUE(p.quit()) << c.what;
        }
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << c.what << ": " << p.status;
        EXPECT_EQ(p.seen.find(namedTitle) != std::string::npos, c.named) << c.what;
        const std::vector<std::string> lines = p.farewell();
        switch (c.said) {
        case Said::nothing:
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.what;
            break;
        case Said::exactly:
            EXPECT_EQ(lines, std::vector<std::string>{failed + c.server + c.notice}) << c.what;
            break;
        case Said::chosen:  // the names found, and which release they are
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_NE(lines[0].find("the best fit of 2 releases"), std::string::npos) << c.what;
            break;
        case Said::inCurlsWords:
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].rfind(failed + c.server + ": ", 0), 0u) << c.what << ": " << lines[0];
            break;
        }
        if (c.requests >= 0) {
            const std::string mode = c.server.substr(c.server.rfind('/') + 1);
            EXPECT_EQ(server.requests(mode).size(), static_cast<std::size_t>(c.requests)) << c.what;
        }
        EXPECT_FALSE(fs::exists(folder.path / ("cache" + std::to_string(i)) / "zemotra" / (id + ".json")) && !c.named)
            << c.what << ": a failure was kept";
    }
    EXPECT_EQ(server.requests("stall").size(), 2u) << "once by each of the two players";
    // The busy server was asked again only after the second it asked for.
    const auto busy = server.requests("busy");
    for (std::size_t k = 1; k < busy.size(); ++k)
        EXPECT_GE(busy[k].time - busy[k - 1].time, 0.99);
}

TEST(LookupProgram, NothingIsAskedWithNoLookupOrOfADiscThatNamesItselfOrOfTheBuiltInDisc)
{
    Folder folder("quiet");
    testing::WebServer server(folder.path / "web");
    ASSERT_GT(server.port, 0) << "no python3";
    fs::create_directories(folder.path / "named");
    const std::string disc = writeDisc(folder.path);
    const std::string named = writeDisc(folder.path / "named", true);
    const fs::path cache = folder.path / "cache";
    Program off(folder.path / "a", cache, {"--no-lookup", disc});
    Program own(folder.path / "b", cache, {"--lookup-server", server.root(), named});
    Program builtIn(folder.path / "c", cache, {"--lookup-server", server.root()});
    for (Program* p : {&off, &own, &builtIn})
        ASSERT_TRUE(p->waitForTrace(" cmd 60 -> 04", 0));
    for (Program* p : {&off, &own, &builtIn})
        p->pump(1500ms);
    EXPECT_TRUE(own.waitFor("\x1b]2;track 1/3\x07")) << "its own album's name is no track's";
    for (Program* p : {&off, &own, &builtIn}) {
        ASSERT_TRUE(p->quit());
        EXPECT_EQ(p->farewell(), std::vector<std::string>{});
    }
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace zemo
