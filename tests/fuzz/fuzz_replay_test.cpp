// Every corpus and regression input of the fuzz targets, run again through the
// same target bodies, so that what the fuzzers found stays mended; and the
// fuzz drive checked against the emulated one it stands for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace zemo::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryCorpusAndRegressionInputRunsClean)
{
    const Target target = GetParam();
    int corpusFiles = 0;
    for (const char* set : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(ZEMO_FUZZ_DIR) / set / target.name;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            const auto bytes = readBytes(entry.path());
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
            corpusFiles += std::string(set) == "corpus" ? 1 : 0;
        }
    }
    EXPECT_GT(corpusFiles, 0) << "the corpus of " << target.name << " is kept";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::Values(Target{"player", fuzzPlayer}, Target{"zemo", fuzzZemo},
                                         Target{"script", fuzzScript}, Target{"track_list", fuzzTrackList},
                                         Target{"image", fuzzImage}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A run of the emulated machine, written down and played back through the fuzz
// drive, must take the player the same way: the fuzz drive plays the drive
// side of the handshake as the emulated one does.
struct RoundTrip {
    const char* name;
    const char* script;
    std::vector<std::string> machine;
};

class FuzzDrive : public testing::TestWithParam<RoundTrip> {};

TEST_P(FuzzDrive, ReplaysARecordedRunToTheSameState)
{
    const RoundTrip& c = GetParam();
    const Recording rec = recordPlayerRun(c.script, c.machine);
    const PlayerRun run = runPlayerInput(rec.input.data(), rec.input.size());

    EXPECT_EQ(run.end == PlayerRun::End::programEnd, rec.programEnded);
    EXPECT_EQ(run.restarts, rec.restarts);
    EXPECT_EQ(run.bytesTaken, rec.input.size()) << "the replay takes every recorded answer";
    EXPECT_EQ(run.state.discReady, rec.state.discReady);
    EXPECT_EQ(run.state.lastTrack, rec.state.lastTrack);
    EXPECT_EQ(run.state.discTotalSeconds, rec.state.discTotalSeconds);
    EXPECT_EQ(run.state.driveType, rec.state.driveType);
    EXPECT_EQ(run.state.subQ, rec.state.subQ);
    EXPECT_EQ(run.screenText, rec.screenText);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FuzzDrive,
    testing::Values(RoundTrip{"StartAndQuit", "wait 8\nkey q\nwait 1\n", {}},
                    RoundTrip{"PlayAndSkip", "wait 8\nkey F3\nwait 3\nkey F9\nwait 2\nkey F3\nwait 2\n", {}},
                    RoundTrip{"ShortTrackList", "wait 8\nkey F3\nwait 3\nkey i\nwait 2\n", {"--disc", "0:20,0:15,0:40"}},
                    RoundTrip{"SilentDriveAnsweredNo", "wait 8\ndrive 0 fault silent\nwait 3\nkey n\nwait 1\n", {}},
                    RoundTrip{"EjectedDisc", "wait 8\nkey F1\nwait 4\n", {}}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(FuzzDrive, AnUnansweredSyncLeadsToTheTimeoutPrompt)
{
    Recording rec = recordPlayerRun("wait 8\nkey F3\nwait 2\n");
    PlayerRun good = runPlayerInput(rec.input.data(), rec.input.size());
    ASSERT_EQ(good.state.discReady, 1);
    // The last plan byte stands before the last command's answers: find the
    // first command after the disc was set up by running shorter prefixes.
    std::vector<std::uint8_t> cut(rec.input.begin(), rec.input.begin() + static_cast<long>(rec.input.size() * 9 / 10));
    const PlayerRun before = runPlayerInput(cut.data(), cut.size());
    ASSERT_EQ(before.state.discReady, 1);
    // From here on the drive does not acknowledge: the next sync fails.
    cut.insert(cut.end(), 64, 0xF0);
    const PlayerRun silent = runPlayerInput(cut.data(), cut.size());
    EXPECT_NE(silent.screenText.find("Response timeout!"), std::string::npos) << silent.screenText;
}

}  // namespace
}  // namespace zemo::fuzz
