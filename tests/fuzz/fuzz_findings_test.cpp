// What the fuzzers found, each kept as a case of its own beside the replayed input.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "emulator/media.h"
#include "nero_image.h"
#include "support/sanitizers.h"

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

// The disc at path is refused, with a message that says what.
void expectRefused(const std::string& path, const std::string& saying)
{
    try {
        openDisc(path);
        ADD_FAILURE() << path << " was taken";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find(saying), std::string::npos) << e.what();
    }
}

// libcdio divided by the sector size of a TRACK that has no mode and stopped the program.
TEST_F(ImageFindings, TocTrackWithoutItsModeIsRefusedWithAMessage)
{
    for (const char* track : {"TRACK\n", "TRACK //AUDIO\n", "TRACK // AUDIO\n", "TRACK\t\r\n"}) {
        SCOPED_TRACE(track);
        const std::string path = sheet("bad.toc", std::string("CD_DA\n") + track + "FILE \"disc.bin\" 0\n");
        expectRefused(path, "TRACK without its mode");
    }
}

// libcdio took the sector size of these three modes as 0 and divided by it;
// they are data tracks of 2336, 2048 and 2324-byte blocks.
TEST_F(ImageFindings, TocTrackOfAModeLibcdioCouldNotReadOpensAsADataTrack)
{
    for (const auto& [mode, blockBytes] : {std::pair{"MODE2", 2336}, {"MODE2_FORM1", 2048}, {"MODE2_FORM2", 2324}}) {
        SCOPED_TRACE(mode);
        const auto disc = openDisc(sheet("data.toc", std::string("CD_ROM_XA\nTRACK ") + mode + "\nDATAFILE \"disc.bin\"\n"));
        ASSERT_EQ(disc->layout().tracks.size(), 1U);
        EXPECT_EQ(disc->layout().tracks[0].control, 0x4);
        EXPECT_EQ(disc->layout().leadOut - 150, (4 * 2352 + blockBytes - 1) / blockBytes);
    }
}

// libcdio wrote past its track table from the 101st TRACK on.
TEST_F(ImageFindings, TocSheetOfMoreThan99TracksIsRefusedWithAMessage)
{
    const auto tracks = [](int n) {
        std::string text = "CD_DA\n";
        for (int i = 0; i < n; ++i)  // a sector each, the four over again (refused before that matters)
            text += "TRACK AUDIO\nFILE \"disc.bin\" 00:00:0" + std::to_string(i % 4) + " 00:00:01\n";
        return text;
    };
    EXPECT_EQ(openDisc(sheet("full.toc", tracks(4)))->layout().tracks.size(), 4U);
    expectRefused(sheet("many.toc", tracks(100)), "more than 99 tracks");
    expectRefused(sheet("more.toc", tracks(150)), "more than 99 tracks");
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

// A Nero image of four audio sectors: its chunks after the data, the footer
// giving their offset ("NERO" and four bytes, or "NER5" and eight).
std::string neroImage(bool version2, std::uint64_t chunkOffset, std::uint32_t sinfLength = 4, bool ended = true)
{
    const auto be = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    const std::string data(4 * 2352, '\x22');
    const std::string chunks = "ETNF" + be(20, 4) + be(0, 4) + be(data.size(), 4) + be(7, 4) + be(0, 4) + be(0, 4) +
                               "SINF" + be(sinfLength, 4) + be(1, 4) + (ended ? "END!" : "ENDE") + be(0, 4);
    return data + chunks + (version2 ? "NER5" + be(chunkOffset, 8) : "NERO" + be(chunkOffset, 4));
}

// libcdio took the chunks' size as the file's size less an offset past its end
// and asked for an allocation of nearly 2^64 bytes.
TEST_F(ImageFindings, NeroImageWithChunksPastItsEndIsRefusedWithAMessage)
{
    for (const bool version2 : {false, true}) {
        SCOPED_TRACE(version2 ? "NER5" : "NERO");
        const std::string whole = neroImage(version2, 4 * 2352);
        EXPECT_EQ(openDisc(sheet("good.nrg", whole))->layout().tracks.size(), 1U);
        for (const std::uint64_t offset : {std::uint64_t{whole.size()}, std::uint64_t{0xFFFFFFF0}}) {
            expectRefused(sheet("bad.nrg", neroImage(version2, offset)), "chunks lie past its end");
        }
    }
}

// libcdio went round the chunks for ever on a chunk whose length ran past the
// end, and read on into the footer of a list of chunks with no end.
TEST_F(ImageFindings, NeroImageWithAChunkRunningPastItsEndIsRefusedWithAMessage)
{
    struct Case {
        const char* what;
        std::uint32_t sinfLength;
        bool ended;
    };
    for (const Case& c : {Case{"a length of 2^32 - 1", 0xFFFFFFFF, true}, Case{"a length into the footer", 12, true},
                          Case{"a length just past the footer", 21, true}, Case{"no END! chunk", 4, false}}) {
        for (const bool version2 : {false, true}) {
            SCOPED_TRACE(c.what);
            expectRefused(sheet("bad.nrg", neroImage(version2, 4 * 2352, c.sinfLength, c.ended)),
                          "chunks lie past its end");
        }
    }
}

// libcdio read a footer from before the start of a file shorter than one and
// asked for an allocation of nearly 2^64 bytes.
TEST_F(ImageFindings, NeroImageShorterThanItsFooterIsRefusedWithAMessage)
{
    for (const std::string& image : {std::string("NER5\0\0\x85\x01", 8), std::string("NER5\0\0\0$\xc0", 9),
                                    std::string("xNERO\0\0\0\x10", 9), std::string("NERO", 4), std::string()}) {
        SCOPED_TRACE(image.size());
        expectRefused(sheet("short.nrg", image), "chunks lie past its end");
    }
}

// libcdio read past its buffer on an image whose track chunk had been cut and
// stopped the program; the image is read first where a fault costs nothing.
TEST_F(ImageFindings, NeroImageLibcdioFaultsOnIsRefusedAndTheProgramGoesOn)
{
    std::ifstream in(std::string(ZEMO_FUZZ_DIR) + "/regressions/image/nrg_chunk_libcdio_faults_on", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 1U);
    const std::string path = sheet("cut.nrg", image.substr(1));
    for (int again = 0; again < 2; ++again) {
        expectRefused(path, "malformed");
    }
    EXPECT_EQ(openDisc(sheet("good.nrg", neroImage(true, 4 * 2352)))->layout().tracks.size(), 1U);
}

// A Nero image with CD-TEXT gives its names; the corpus keeps it as the
// generator writes it.
TEST_F(ImageFindings, NeroImageWithCdTextNamesItsAlbumAndTrack)
{
    const std::string image = fuzz::neroImageWithCdText();
    const auto disc = openDisc(sheet("named.nrg", image));
    EXPECT_EQ(disc->names().title, "Songs of the bus");
    EXPECT_EQ(disc->names().performer, "The Drives");
    ASSERT_NE(disc->names().track(1), nullptr);
    EXPECT_EQ(disc->names().track(1)->title, "Soft");
    EXPECT_EQ(disc->names().track(1)->performer, "Drive 0");
    std::ifstream in(std::string(ZEMO_FUZZ_DIR) + "/corpus/image/nrg_with_cd_text", std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seed, "\x02" + image);
}

// libcdio frees a CD-TEXT it gives up on twice (one without its size
// packs): the child that reads the image first dies of it, its last words
// kept from the user, and the image is refused in one line.
TEST_F(ImageFindings, NeroImageWithCdTextLibcdioFreesTwiceIsRefusedQuietly)
{
    if (!test::doubleFreeEndsAProgram)
        GTEST_SKIP() << "this build's allocator lets libcdio free twice unnoticed";
    const std::string path = sheet("twice.nrg", fuzz::neroImageWithCdText(false));
    const std::string caught = (dir_ / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    expectRefused(path, "malformed (libcdio cannot read it)");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(caught);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "");
}

}  // namespace
}  // namespace zemo
