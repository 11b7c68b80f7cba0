// What the fuzzers found, each kept as a case of its own beside the replayed input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "emulator/machine.h"
#include "emulator/media.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;

class ImageFindings : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("zemo-findings-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "disc.bin", std::ios::binary) << std::string(4 * 2352, '\x11');
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string sheet(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    fs::path dir_;
};

// libcdio divided by the sector size of a TRACK that has no mode and stopped the program.
TEST_F(ImageFindings, TocTrackWithoutItsModeIsRefusedWithAMessage)
{
    for (const char* track : {"TRACK\n", "TRACK //AUDIO\n", "TRACK // AUDIO\n", "TRACK\t\r\n"}) {
        SCOPED_TRACE(track);
        const std::string path = sheet("bad.toc", std::string("CD_DA\n") + track + "FILE \"disc.bin\" 0\n");
        try {
            openDisc(path);
            ADD_FAILURE() << "a TRACK without its mode was taken";
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find("TRACK without its mode"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ImageFindings, TocTrackWithItsModeStillOpens)
{
    for (const char* track : {"TRACK AUDIO\n", "TRACK AUDIO // the only one\n", "  TRACK\tAUDIO\r\n"}) {
        SCOPED_TRACE(track);
        const auto disc = openDisc(sheet("good.toc", std::string("CD_DA\n") + track + "FILE \"disc.bin\" 0\n"));
        ASSERT_EQ(disc->layout().tracks.size(), 1U);
        EXPECT_EQ(disc->layout().leadOut - disc->layout().tracks.front().start, 4);
    }
}

}  // namespace
}  // namespace zemo
