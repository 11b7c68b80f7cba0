/*
 * Checks the two halves of guarding a run's files. outputsOf and inputsOf gather the files that
 * the options and the parsed script name, and outputOverInput compares two such lists and returns
 * a complaint, or an empty string when nothing collides. The first test makes real files and links
 * in a temporary folder, since only the file system can tell that two names lead to one file; the
 * second creates no files and compares lists of names.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/outputs.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;

// An output is refused when it is any input under any name: the same path, a
// hard link, a symbolic link or a path that goes round about.
TEST(Outputs, NoneMayBeAnInputUnderAnyName)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("zemo_outputs_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "s.txt") << "wait 1\n";
    std::ofstream(dir / "track.bin") << "sectors";
    fs::create_hard_link(dir / "track.bin", dir / "hard");
    fs::create_symlink(dir / "track.bin", dir / "soft");
    const std::vector<RunFile> inputs{
        {(dir / "s.txt").string(), "the script"},
        {(dir / "track.bin").string(), "the disc's track file"},
        {(dir / "missing.cue").string(), "a disc that is not there"},
    };
    struct Case {
        fs::path output;
        std::string says;  // "" when it may be written
    };
    const std::vector<Case> cases{
        {dir / "t.txt", ""},
        {dir / "missing.cue", ""},  // an input that is not there is nothing to lose
        {dir / "s.txt", "the trace would write over the script"},
        {dir / "sub" / ".." / "s.txt", "the trace would write over the script"},
        {dir / "hard", "the trace would write over the disc's track file"},
        {dir / "soft", "the trace would write over the disc's track file"},
    };
    // The harmless "x.wav" comes first, so a collision is found only if the search goes on past an
    // output that is clear.
    for (const Case& c : cases)
        EXPECT_EQ(outputOverInput({{"x.wav", "nothing"}, {c.output.string(), "the trace"}}, inputs), c.says)
            << c.output;
    fs::remove_all(dir);
}

TEST(Outputs, TheRunsFilesAreEveryOutputAndInputItNames)
{
    std::string error;
    auto options = parseOptions({"--headless", "--script", "s.txt", "--trace", "t.txt", "--audio-out", "a.wav",
                                 "--disc", "3:00,1:00"},
                                error);
    ASSERT_TRUE(options.has_value()) << error;
    const auto script = parseScript("wait 1\nscreen d.txt\ndrive 1 insert b.cue\nattrs e.txt\npalette p.txt\n",
                                    "s.txt");
    std::vector<std::string> out;
    // The comparison depends on order: outputs of the options first, then those of the script by
    // line.
    for (const RunFile& f : outputsOf(*options, script))
        out.push_back(f.path + ": " + f.described);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "t.txt: --trace \"t.txt\"",
                       "a.wav: --audio-out \"a.wav\"",
                       "d.txt: the screen dump \"d.txt\" of script \"s.txt\" line 2",
                       "e.txt: the attributes dump \"e.txt\" of script \"s.txt\" line 4",
                       "p.txt: the palette dump \"p.txt\" of script \"s.txt\" line 5",
                   }));
    std::vector<std::string> in;
    // A disc inserted by the script counts as an input just like the one given with --disc.
    for (const RunFile& f : inputsOf(*options, script))
        in.push_back(f.path + ": " + f.described);
    EXPECT_EQ(in, (std::vector<std::string>{
                      "s.txt: the script \"s.txt\"",
                      "3:00,1:00: the disc \"3:00,1:00\"",
                      "b.cue: the disc \"b.cue\"",
                  }));
}

}  // namespace
}  // namespace zemo
