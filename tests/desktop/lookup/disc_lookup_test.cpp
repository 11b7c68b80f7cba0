// The looker-up on its thread, with a server of the test's making behind it
// (a function that answers each request as the web service would): which
// discs it asks about, the cache that answers a second time, the pace of its
// requests and a busy server's wait, and the one notice of a failure.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/lookup/lookup.h"
#include "emulator/images_test.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A disc read from a file (so that it is looked up), of tracks of these lengths in frames.
std::shared_ptr<const Media> fileDisc(const std::vector<std::int32_t>& lengths, DiscNames names = {})
{
    DiscLayout l;
    std::int32_t at = 150;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        l.tracks.push_back({static_cast<int>(i) + 1, at, at, 0, {}});
        at += lengths[i];
    }
    l.leadOut = at;
    auto m = std::make_shared<Media>(std::move(l), std::move(names));
    m->setInputFiles({"/nowhere/disc.cue"});
    return m;
}

std::string answerFor(const std::string& id, const std::string& album)
{
    return R"({"id": ")" + id + R"(", "releases": [{"id": "r1", "title": ")" + album +
           R"(", "artist-credit": [{"name": "The Drives", "joinphrase": ""}], "media": [{"position": 1,
           "discs": [{"id": ")" + id + R"("}], "tracks": [{"title": "One", "length": 4133}, {"title": "Two", "length": 2666}]}]}]})";
}

// The server: what it answers, and when it was asked what.
struct Server {
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, std::string>> asked;
    std::function<WebAnswer(const std::string& url, int count)> answer;
    std::function<WebAnswer(const std::string&)> fetch()
    {
        return [this](const std::string& url) {
            int count = 0;
            {
                const std::lock_guard<std::mutex> held(lock);
                asked.emplace_back(Clock::now(), url);
                count = static_cast<int>(asked.size());
            }
            return answer(url, count);
        };
    }
    std::size_t requests()
    {
        const std::lock_guard<std::mutex> held(lock);
        return asked.size();
    }
};

// The disc ID a URL asks about.
std::string idIn(const std::string& url)
{
    const auto at = url.find("/ws/2/discid/") + 13;
    return url.substr(at, url.find('?') - at);
}

// Waits (a while at most) for the ticket's lookup; its names, if found.
bool awaitNames(DiscLookup& lookup, std::uint64_t ticket, std::optional<DiscNames>& names)
{
    for (int i = 0; i < 1000; ++i) {
        if (lookup.answered(ticket, names))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DiscLookup, AskedOnceAboutADiscWithoutNamesThenAnsweredFromTheCache)
{
    test::TempDir dir;
    Server server;
    server.answer = [](const std::string& url, int) { return WebAnswer{200, answerFor(idIn(url), "Found"), -1, ""}; };
    LookupSettings settings;
    settings.server = "http://mirror.test/";
    settings.cacheFolder = dir.file("cache/zemotra");
    settings.fetch = server.fetch();
    const auto disc = fileDisc({310, 200});
    const std::string id = discIdentityOf(disc->layout())->musicBrainz;
    {
        DiscLookup lookup(settings);
        // Nothing to look up: the program's own discs, and a disc that names itself.
        EXPECT_EQ(lookup.want(*trackListDisc("0:04.10,0:02.50")), 0u);
        DiscNames own;
        own.tracks = {{1, "Mine", "", ""}};
        EXPECT_EQ(lookup.want(*fileDisc({310, 200}, own)), 0u);

        const std::uint64_t ticket = lookup.want(*disc);
        ASSERT_NE(ticket, 0u);
        std::optional<DiscNames> names;
        ASSERT_TRUE(awaitNames(lookup, ticket, names));
        ASSERT_TRUE(names);
        EXPECT_EQ(names->title, "Found");
        EXPECT_EQ(names->performer, "The Drives");
        EXPECT_EQ(names->track(2)->title, "Two");
        EXPECT_GE(lookup.done(), 1u);
        // The same disc again in this run: known, not asked.
        const std::uint64_t again = lookup.want(*disc);
        ASSERT_TRUE(awaitNames(lookup, again, names));
        ASSERT_TRUE(names);
        EXPECT_EQ(lookup.notices(), std::vector<std::string>{});
    }
    ASSERT_EQ(server.requests(), 1u);
    const std::string url = server.asked[0].second;
    EXPECT_EQ(url, "http://mirror.test/ws/2/discid/" + id +
                       "?inc=recordings+artist-credits&cdstubs=no&fmt=json&toc=1+2+660+150+460");
    EXPECT_TRUE(fs::is_regular_file(dir.file("cache/zemotra/" + id + ".json")));
    EXPECT_EQ(fs::status(dir.file("cache")).permissions() & fs::perms::all, fs::perms::owner_all)
        << "a folder it makes is the user's alone";
    for (const auto& e : fs::directory_iterator(dir.file("cache/zemotra")))
        EXPECT_EQ(e.path().filename().string()[0] != '.', true) << "no half-written file left: " << e.path();

    // Another run: the cache answers, the server is not asked.
    {
        DiscLookup lookup(settings);
        std::optional<DiscNames> names;
        ASSERT_TRUE(awaitNames(lookup, lookup.want(*disc), names));
        ASSERT_TRUE(names);
        EXPECT_EQ(names->title, "Found");
    }
    EXPECT_EQ(server.requests(), 1u);

    // A damaged cache file is asked about again, and mended.
    std::ofstream(dir.file("cache/zemotra/" + id + ".json")) << "{\"releases\": [";
    {
        DiscLookup lookup(settings);
        std::optional<DiscNames> names;
        ASSERT_TRUE(awaitNames(lookup, lookup.want(*disc), names));
        ASSERT_TRUE(names);
    }
    EXPECT_EQ(server.requests(), 2u);
}

TEST(DiscLookup, NotKnownIsKeptForAWeekAndSaidOnce)
{
    test::TempDir dir;
    Server server;
    // Not found by its ID; the search by its table finds nothing either.
    server.answer = [](const std::string&, int count) {
        return count == 1 ? WebAnswer{404, R"({"error": "Not Found"})", -1, ""}
                          : WebAnswer{200, R"({"release-count": 0, "release-offset": 0, "releases": []})", -1, ""};
    };
    LookupSettings settings;
    settings.cacheFolder = dir.file("cache");
    settings.fetch = server.fetch();
    const auto disc = fileDisc({310, 200});
    const std::string id = discIdentityOf(disc->layout())->musicBrainz;
    for (int run = 0; run < 2; ++run) {
        DiscLookup lookup(settings);
        std::optional<DiscNames> names;
        ASSERT_TRUE(awaitNames(lookup, lookup.want(*disc), names));
        EXPECT_FALSE(names);
        ASSERT_EQ(lookup.notices().size(), 1u);
        EXPECT_EQ(lookup.notices()[0].rfind("the disc " + id + " is not in MusicBrainz; it can be added at https://musicbrainz.org/cdtoc/attach?id=" + id, 0), 0u)
            << lookup.notices()[0];
    }
    EXPECT_EQ(server.requests(), 1u) << "the second run believed the cache";
    // Eight days later it is asked again.
    const std::string missing = dir.file("cache/" + id + ".missing");
    const timeval old[2] = {{std::time(nullptr) - 8 * 24 * 3600, 0}, {std::time(nullptr) - 8 * 24 * 3600, 0}};
    ASSERT_EQ(::utimes(missing.c_str(), old), 0);
    {
        DiscLookup lookup(settings);
        std::optional<DiscNames> names;
        ASSERT_TRUE(awaitNames(lookup, lookup.want(*disc), names));
        EXPECT_EQ(lookup.notices().size(), 1u);
    }
    EXPECT_EQ(server.requests(), 2u);
    EXPECT_TRUE(fs::is_regular_file(missing)) << "no release found is kept as not known";
    EXPECT_FALSE(fs::exists(dir.file("cache/" + id + ".json")));
    DiscLookup lookup(settings);
    std::optional<DiscNames> names;
    ASSERT_TRUE(awaitNames(lookup, lookup.want(*disc), names));
    EXPECT_EQ(server.requests(), 2u);
}

TEST(DiscLookup, RequestsArePacedABusyServerWaitedForAndAFailureSaidOnce)
{
    Server server;
    // Each disc's first request finds the server busy (wait a second); the
    // third disc's server fails for good.
    server.answer = [](const std::string& url, int count) {
        if (count % 2 == 1)
            return WebAnswer{503, "busy", 1, ""};
        return WebAnswer{200, answerFor(idIn(url), "Found"), -1, ""};
    };
    LookupSettings settings;
    settings.fetch = server.fetch();
    DiscLookup lookup(settings);
    const std::uint64_t a = lookup.want(*fileDisc({310, 200}));
    const std::uint64_t b = lookup.want(*fileDisc({310, 201}));
    std::optional<DiscNames> names;
    ASSERT_TRUE(awaitNames(lookup, a, names));
    EXPECT_TRUE(names);
    ASSERT_TRUE(awaitNames(lookup, b, names));
    EXPECT_TRUE(names);
    ASSERT_EQ(server.requests(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_GE(server.asked[i].first - server.asked[i - 1].first, std::chrono::milliseconds(990))
            << "request " << i << " came too soon after the one before";
    EXPECT_TRUE(lookup.notices().empty());

    // Failures, of several discs: one notice.
    server.answer = [](const std::string&, int) { return WebAnswer{0, "", -1, "connection refused"}; };
    ASSERT_TRUE(awaitNames(lookup, lookup.want(*fileDisc({310, 202})), names));
    EXPECT_FALSE(names);
    ASSERT_TRUE(awaitNames(lookup, lookup.want(*fileDisc({310, 203})), names));
    EXPECT_EQ(lookup.notices(),
              std::vector<std::string>{"the disc's names could not be looked up at https://musicbrainz.org: connection refused"});
}

TEST(DiscLookup, ABusyServerThatStaysBusyIsLeftAfterThreeTries)
{
    Server server;
    server.answer = [](const std::string&, int) { return WebAnswer{503, "busy", 1, ""}; };
    LookupSettings settings;
    settings.fetch = server.fetch();
    DiscLookup lookup(settings);
    std::optional<DiscNames> names;
    ASSERT_TRUE(awaitNames(lookup, lookup.want(*fileDisc({310, 200})), names));
    EXPECT_FALSE(names);
    EXPECT_EQ(server.requests(), 3u);
    EXPECT_EQ(lookup.notices(), std::vector<std::string>{"the disc's names could not be looked up at https://musicbrainz.org: "
                                                         "the server is busy (status 503) and asks to wait a second"});
    // A long wait asked for is not waited.
    server.answer = [](const std::string&, int) { return WebAnswer{503, "busy", 3600, ""}; };
    DiscLookup other(settings);
    ASSERT_TRUE(awaitNames(other, other.want(*fileDisc({310, 201})), names));
    EXPECT_EQ(server.requests(), 4u);
}

TEST(LookupCache, ItsFolderAndItsFiles)
{
    EXPECT_EQ(cacheFolderOf("/x/cache", "/home/u"), "/x/cache/zemotra");
    EXPECT_EQ(cacheFolderOf(nullptr, "/home/u"), "/home/u/.cache/zemotra");
    EXPECT_EQ(cacheFolderOf("", "/home/u"), "/home/u/.cache/zemotra");
    EXPECT_EQ(cacheFolderOf("relative", "/home/u"), "/home/u/.cache/zemotra") << "a relative folder is no folder";
    EXPECT_EQ(cacheFolderOf(nullptr, nullptr), "");

    test::TempDir dir;
    const std::string id = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-";
    std::string json;
    std::string why;
    EXPECT_EQ(AnswerCache("").find(id, json), AnswerCache::Kind::none);
    EXPECT_TRUE(AnswerCache("").keepAnswer(id, "{}", why)) << "no cache keeps nothing, and that is no failure";
    const AnswerCache cache(dir.file("c"));
    EXPECT_FALSE(cache.keepAnswer("../../etc/passwd", "{}", why)) << "only disc IDs name files";
    EXPECT_TRUE(cache.keepMissing(id, why)) << why;
    EXPECT_EQ(cache.find(id, json), AnswerCache::Kind::missing);
    EXPECT_TRUE(cache.keepAnswer(id, R"({"releases": []})", why)) << why;
    EXPECT_EQ(cache.find(id, json), AnswerCache::Kind::answer);
    EXPECT_EQ(json, R"({"releases": []})");
    EXPECT_FALSE(fs::exists(dir.file("c/" + id + ".missing"))) << "an answer replaces the word that there was none";

    // A file where the folder should be: it cannot be written, and says why.
    std::ofstream(dir.file("file")) << "x";
    const AnswerCache blocked(dir.file("file/zemotra"));
    EXPECT_FALSE(blocked.keepAnswer(id, "{}", why));
    EXPECT_EQ(why, "a part of its path is not a directory");
}

}  // namespace
}  // namespace zemo
