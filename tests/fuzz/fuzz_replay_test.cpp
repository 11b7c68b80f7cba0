// Every corpus and regression input of the fuzz targets, run again through the
// same target bodies, so that what the fuzzers found stays mended; and the
// fuzz drive checked against the emulated one it stands for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
                                         Target{"image", fuzzImage}, Target{"answer", fuzzAnswer}),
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

// From some point of a real run on, every byte the player takes is the same:
// as plan bytes, E8 (both handshake bits) and F0 (silence) leave the next sync
// unacknowledged and bring the time-out prompt; 00 keeps the drive answering.
TEST(FuzzDrive, PlanBytesDecideWhetherTheSyncIsAcknowledged)
{
    const Recording rec = recordPlayerRun("wait 8\nkey F3\nwait 2\n");
    std::vector<std::uint8_t> cut(rec.input.begin(), rec.input.begin() + static_cast<long>(rec.input.size() * 9 / 10));
    ASSERT_EQ(runPlayerInput(cut.data(), cut.size()).state.discReady, 1);
    for (const auto& [plan, prompt] : {std::pair{0xE8, true}, std::pair{0xF0, true}, std::pair{0x00, false}}) {
        SCOPED_TRACE(plan);
        std::vector<std::uint8_t> input = cut;
        input.insert(input.end(), 64, static_cast<std::uint8_t>(plan));
        const PlayerRun run = runPlayerInput(input.data(), input.size());
        EXPECT_EQ(run.screenText.find("Response timeout!") != std::string::npos, prompt) << run.screenText;
        // The prompt's answer is not Y or R, so the program ends there.
        EXPECT_EQ(run.end, prompt ? PlayerRun::End::programEnd : PlayerRun::End::inputEnded);
    }
}

}  // namespace
}  // namespace zemo::fuzz
