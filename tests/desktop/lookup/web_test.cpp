// The web client against a server of the test's own on 127.0.0.1: the user
// agent MusicBrainz asks for, redirects, the bounds on an answer's size and
// time, a busy server's wait, and a request ended at once from another thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <sys/socket.h>
#include <netinet/in.h>

#include "desktop/lookup/lookup.h"
#include "emulator/images_test.h"
#include "support/web_server.h"

namespace zemo {
namespace {

using Clock = std::chrono::steady_clock;

using testing::closedPort;

TEST(LookupWeb, AnswersFailuresAndTheirBounds)
{
    test::TempDir dir;
    testing::WebServer server(dir.file("web"));
    ASSERT_GT(server.port, 0) << "no python3";
    server.answer("abc", R"({"releases": []})");

    WebLimits limits;
    limits.totalMillis = 2000;  // the stall below ends sooner than the player's own bound
    WebClient client(limits);
    const std::string agent = "zemotra/" ZEMO_VERSION " ( https://zemotra.example/ )";
    EXPECT_EQ(userAgent(), agent);

    const struct {
        const char* what;
        std::string url;
        int status;
        std::string body;          // "" not looked at
        std::string failure;       // the start of it
        std::int64_t retryAfter;
    } cases[] = {
        {"an answer", server.root() + "/ws/2/discid/abc?fmt=json", 200, R"({"releases": []})", "", -1},
        {"the user agent", server.root("echo") + "/x", 200, agent, "", -1},
        {"a redirect followed", server.root("redirect") + "/x", 200, agent, "", -1},
        {"not found", server.root() + "/ws/2/discid/none", 404, "", "", -1},
        {"busy", server.root("busy") + "/x", 503, "", "", 1},
        {"a reset", server.root("reset") + "/x", 0, "", "", -1},
        {"no server", "http://127.0.0.1:" + std::to_string(closedPort()) + "/x", 0, "", "failed to connect", -1},
        {"too long", server.root("huge") + "/x", 0, "", "the answer is longer than 4 MB", -1},
        {"too slow", server.root("stall") + "/x", 0, "", "no answer came within 2 seconds", -1},
        {"another protocol", "file:///etc/passwd", 0, "", "", -1},
    };
    for (const auto& c : cases) {
        const WebAnswer a = client.get(c.url);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.failure;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body) << c.what;
        }
        if (c.status == 0) {
            EXPECT_FALSE(a.failure.empty()) << c.what;
            EXPECT_EQ(a.failure.rfind(c.failure, 0), 0u) << c.what << ": " << a.failure;
            EXPECT_TRUE(a.body.empty()) << c.what;
        }
        EXPECT_EQ(a.retryAfter, c.retryAfter) << c.what;
    }
}

TEST(LookupWeb, ARequestInFlightEndsAtOnceWhenCancelled)
{
    test::TempDir dir;
    testing::WebServer server(dir.file("web"));
    ASSERT_GT(server.port, 0) << "no python3";
    WebClient client;  // the player's own bounds: eight seconds
    const auto start = Clock::now();
    auto pending = std::async(std::launch::async, [&] { return client.get(server.root("stall") + "/x"); });
    // Cancelled once the server holds the request.
    for (int i = 0; i < 200 && server.requests("stall").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requests("stall").size(), 1u);
    client.cancel();
    const WebAnswer a = pending.get();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "well before its own time-out";
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.failure, "the request was abandoned");
}

}  // namespace
}  // namespace zemo
