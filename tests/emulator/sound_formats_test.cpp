// The audio formats a rip comes in, each made here with Debian's own
// encoders (flac, wavpack, ffmpeg, and jmac for Monkey's Audio): lossless
// ones sound bit-exact, sector by sector, in order and after jumps; lossy
// ones have the right length, level and frequency; their tags and a cue
// sheet kept in them give the disc's names and tracks; a folder mixing them
// plays in name order, a cue sheet naming them plays; nothing a decoder has
// to say reaches the terminal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "emulator/disc_kinds.h"
#include "emulator/images/images.h"
#include "emulator/machine.h"

namespace zemo {
namespace {

using test::TempDir;

std::vector<std::int16_t> sectorOf(const Media& m, std::int32_t f)
{
    std::array<std::int16_t, samplesPerSector> s{};
    m.readAudio(f, s);
    return {s.begin(), s.end()};
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs an encoder quietly; true when it made its file.
bool encode(const std::string& command, const std::string& made)
{
    std::filesystem::remove(made);
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0 && std::filesystem::exists(made);
}

std::string q(const std::string& path) { return "'" + path + "'"; }

// The lossless encoders, each from a 16-bit stereo WAV file to its own.
struct Lossless {
    const char* extension;
    const char* tool;
    std::string (*command)(const std::string& wav, const std::string& out);
};
const Lossless lossless[] = {
    {".flac", "flac", [](const std::string& w, const std::string& o) { return "flac -s -o " + q(o) + " " + q(w); }},
    {".wv", "wavpack", [](const std::string& w, const std::string& o) { return "wavpack -q " + q(w) + " -o " + q(o); }},
    {".m4a", "ffmpeg",
     [](const std::string& w, const std::string& o) { return "ffmpeg -nostdin -y -i " + q(w) + " -c:a alac " + q(o); }},
    {".tta", "ffmpeg",
     [](const std::string& w, const std::string& o) { return "ffmpeg -nostdin -y -i " + q(w) + " -c:a tta " + q(o); }},
    {".ape", "jmac", [](const std::string& w, const std::string& o) { return "jmac c2 " + q(w) + " " + q(o); }},
};

// A tone of `hz` on the left at `level` (of full scale), and twice the
// frequency at half the level on the right.
std::vector<int> tone(int rate, double seconds, double hz, double level, int channels)
{
    std::vector<int> s;
    const int frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = (c == 0 ? level : level / 2) * std::sin(2 * M_PI * hz * (c + 1) * i / rate);
            s.push_back(static_cast<int>(std::lrint(v * 32767)) * 65536);
        }
    return s;
}

// The level (RMS, of full scale) and the frequency (by its rising zero
// crossings) of one channel of the pairs in [from, to).
std::pair<double, double> measure(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, int channel)
{
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double v = s[2 * i + static_cast<std::size_t>(channel)] / 32768.0;
        sum += v * v;
        if (i > from && s[2 * (i - 1) + static_cast<std::size_t>(channel)] < 0 && s[2 * i + static_cast<std::size_t>(channel)] >= 0)
            ++crossings;
    }
    return {std::sqrt(sum / static_cast<double>(to - from)), crossings * static_cast<double>(cdSampleRate) / static_cast<double>(to - from)};
}

std::vector<std::int16_t> wholeDisc(const Media& m)
{
    std::vector<std::int16_t> all;
    for (std::int32_t f = 150; f < m.layout().leadOut; ++f) {
        const auto s = sectorOf(m, f);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

TEST(SoundFormats, LosslessFilesSoundBitExactInOrderAndAfterJumps)
{
    TempDir dir;
    const int sectors = 260;  // past a second of seeking back from the end
    const auto music = test::noise(sectors, 5);
    test::writeSound(dir.file("music.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, music);
    for (const Lossless& format : lossless) {
        SCOPED_TRACE(format.extension);
        ASSERT_TRUE(have(format.tool)) << format.tool << " is not installed (scripts/setup.sh installs it)";
        const std::string file = dir.file(std::string("music") + format.extension);
        ASSERT_TRUE(encode(format.command(dir.file("music.wav"), file), file));
        const auto disc = openDisc(file);
        ASSERT_EQ(disc->layout().leadOut, 150 + sectors) << "its length, to the sector";
        for (int k = 0; k < sectors; ++k)
            ASSERT_EQ(sectorOf(*disc, 150 + k), test::slice(music, k, 1)) << "sector " << k;
        // Jumps back, forward past what it decodes on, and to the start.
        for (const int k : {200, 3, 250, 120, 121, 0, 259, 90})
            ASSERT_EQ(sectorOf(*disc, 150 + k), test::slice(music, k, 1)) << "after a jump, sector " << k;
    }
}

TEST(SoundFormats, LossyFilesHaveTheirLengthLevelAndFrequency)
{
    TempDir dir;
    ASSERT_TRUE(have("ffmpeg"));
    test::writeSoundFile(dir.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 2, tone(cdSampleRate, 3, 441, 0.5, 2));
    test::writeSoundFile(dir.file("tone48.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, tone(48000, 3, 441, 0.5, 2));
    test::writeSoundFile(dir.file("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 1, tone(cdSampleRate, 3, 441, 0.5, 1));
    struct Case {
        const char* made;
        std::string command;
        bool mono;
    };
    const std::string ffmpeg = "ffmpeg -nostdin -y -i ";
    const Case cases[] = {
        {"tone.mp3", ffmpeg + q(dir.file("tone.wav")) + " -c:a libmp3lame -b:a 192k " + q(dir.file("tone.mp3")), false},
        {"tone48.mp3", ffmpeg + q(dir.file("tone48.wav")) + " -c:a libmp3lame -b:a 192k " + q(dir.file("tone48.mp3")), false},
        {"mono.mp3", ffmpeg + q(dir.file("mono.wav")) + " -c:a libmp3lame " + q(dir.file("mono.mp3")), true},
        {"tone.m4a", ffmpeg + q(dir.file("tone.wav")) + " -c:a aac -b:a 192k " + q(dir.file("tone.m4a")), false},
        {"tone.ogg", ffmpeg + q(dir.file("tone.wav")) + " -c:a libvorbis " + q(dir.file("tone.ogg")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        ASSERT_TRUE(encode(c.command, dir.file(c.made)));
        const auto disc = openDisc(dir.file(c.made));
        EXPECT_NEAR(disc->layout().leadOut, 150 + 225, 1) << "three seconds, the encoder's delay and padding left out";
        const auto s = wholeDisc(*disc);
        ASSERT_GE(s.size(), 2u * cdSampleRate * 2);
        const auto [level, hz] = measure(s, cdSampleRate / 2, cdSampleRate * 2, 0);
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.03) << "the left channel's level";
        EXPECT_NEAR(hz, 441, 3) << "the left channel's frequency";
        const auto [rightLevel, rightHz] = measure(s, cdSampleRate / 2, cdSampleRate * 2, 1);
        EXPECT_NEAR(rightLevel, (c.mono ? 0.5 : 0.25) / std::sqrt(2.0), 0.03) << "the right channel's level";
        EXPECT_NEAR(rightHz, c.mono ? 441 : 882, 5) << "the right channel's frequency";
        // A jump lands where the sound is: the same sectors as read in order, near enough.
        const auto again = sectorOf(*disc, 150 + 100);
        const auto inOrder = test::slice(s, 100, 1);
        double worst = 0;
        for (std::size_t i = 0; i < again.size(); ++i)
            worst = std::max(worst, std::abs(again[i] - inOrder[i]) / 32768.0);
        EXPECT_LT(worst, 0.05) << "after a jump";
    }
}

TEST(SoundFormats, TagsAndACueSheetInTheTagsNameTheDisc)
{
    TempDir dir;
    ASSERT_TRUE(have("ffmpeg") && have("wavpack"));
    const auto music = test::noise(60, 8);
    test::writeSound(dir.file("music.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, music);
    const std::string tags = " -metadata title=Soft -metadata artist=\"The Drives\" -metadata album=\"Songs of the bus\" ";
    ASSERT_TRUE(encode("ffmpeg -nostdin -y -i " + q(dir.file("music.wav")) + tags + "-c:a libmp3lame " + q(dir.file("named.mp3")),
                       dir.file("named.mp3")));
    ASSERT_TRUE(encode("ffmpeg -nostdin -y -i " + q(dir.file("music.wav")) + tags + "-c:a alac " + q(dir.file("named.m4a")),
                       dir.file("named.m4a")));
    for (const char* file : {"named.mp3", "named.m4a"}) {
        SCOPED_TRACE(file);
        const DiscNames names = openDisc(dir.file(file))->names();
        EXPECT_EQ(names.title, "Songs of the bus");
        EXPECT_EQ(names.performer, "The Drives");
        ASSERT_NE(names.track(1), nullptr);
        EXPECT_EQ(names.track(1)->title, "Soft");
    }
    // A WavPack file with its own cue sheet in its tags: its tracks, its names.
    dir.write("sheet.cue", "TITLE \"Tagged\"\nFILE \"music.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:00:30\n    INDEX 01 00:00:32\n");
    ASSERT_TRUE(encode("wavpack -q -w " + q("Cuesheet=@" + dir.file("sheet.cue")) + " " + q(dir.file("music.wav")) + " -o " +
                           q(dir.file("sheet.wv")),
                       dir.file("sheet.wv")));
    const auto disc = openDisc(dir.file("sheet.wv"));
    ASSERT_EQ(disc->layout().tracks.size(), 2u);
    EXPECT_EQ(disc->layout().tracks[1].indexZero, 180);
    EXPECT_EQ(disc->layout().tracks[1].start, 182);
    EXPECT_EQ(disc->layout().leadOut, 210);
    EXPECT_EQ(disc->names().title, "Tagged");
    ASSERT_NE(disc->names().track(2), nullptr);
    EXPECT_EQ(disc->names().track(2)->title, "Two");
    EXPECT_EQ(sectorOf(*disc, 190), test::slice(music, 40, 1));
}

TEST(SoundFormats, AFolderMixingFormatsAndACueSheetNamingThemPlayBitExact)
{
    TempDir dir;
    const auto a = test::noise(20, 1), b = test::noise(25, 2), c = test::noise(30, 3), d = test::noise(15, 4);
    std::filesystem::create_directories(dir.file("album"));
    struct File {
        const std::vector<std::int16_t>& sound;
        const char* name;
        const Lossless& format;
    };
    // In name order: 1, 2, 3, 10.
    const File files[] = {{d, "10 d", lossless[4]}, {a, "1 a", lossless[1]}, {c, "3 c", lossless[3]}, {b, "2 b", lossless[2]}};
    for (const File& f : files) {
        ASSERT_TRUE(have(f.format.tool)) << f.format.tool;
        test::writeSound(dir.file("source.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, f.sound);
        const std::string out = dir.file(std::string("album/") + f.name + f.format.extension);
        ASSERT_TRUE(encode(f.format.command(dir.file("source.wav"), out), out)) << out;
    }
    std::filesystem::remove(dir.file("source.wav"));
    const auto folder = openDisc(dir.file("album"));
    const auto& tracks = folder->layout().tracks;
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[1].start, 170);
    EXPECT_EQ(tracks[2].start, 195);
    EXPECT_EQ(tracks[3].start, 225);
    EXPECT_EQ(wholeDisc(*folder), test::joined({a, b, c, d}));

    // A cue sheet naming an APE, a WavPack and an ALAC file, one a track.
    dir.write("album/album.cue", "FILE \"2 b.m4a\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                 "FILE \"10 d.ape\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                                 "FILE \"1 a.wv\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    const auto sheet = openDisc(dir.file("album/album.cue"));
    ASSERT_EQ(sheet->layout().tracks.size(), 3u);
    EXPECT_EQ(sheet->layout().tracks[1].start, 175);
    EXPECT_EQ(sheet->layout().tracks[2].start, 190);
    EXPECT_EQ(wholeDisc(*sheet), test::joined({b, d, a}));
}

// More than two channels are refused; a damaged file plays what can be
// decoded; and the decoder's complaints never reach the terminal.
TEST(SoundFormats, DecodersSayNothingOnTheTerminal)
{
    TempDir dir;
    ASSERT_TRUE(have("ffmpeg"));
    test::writeSoundFile(dir.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, cdSampleRate, 2, tone(cdSampleRate, 4, 441, 0.5, 2));
    ASSERT_TRUE(encode("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 -ac 6 " + q(dir.file("six.flac")),
                       dir.file("six.flac")));
    try {
        (void)openDisc(dir.file("six.flac"));
        ADD_FAILURE() << "six channels taken";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("has 6 channels; a disc plays one or two"), std::string::npos) << e.what();
    }
    // MP3 and FLAC with a stretch in the middle written over with noise.
    ASSERT_TRUE(encode("ffmpeg -nostdin -y -i " + q(dir.file("tone.wav")) + " -c:a libmp3lame " + q(dir.file("damaged.mp3")),
                       dir.file("damaged.mp3")));
    ASSERT_TRUE(encode("flac -s -o " + q(dir.file("damaged.flac")) + " " + q(dir.file("tone.wav")), dir.file("damaged.flac")));
    for (const char* name : {"damaged.mp3", "damaged.flac"}) {
        SCOPED_TRACE(name);
        {
            std::fstream f(dir.file(name), std::ios::binary | std::ios::in | std::ios::out);
            const auto size = static_cast<std::streamoff>(std::filesystem::file_size(dir.file(name)));
            f.seekp(size / 2);
            std::minstd_rand r(7);
            for (int i = 0; i < 3000; ++i)
                f.put(static_cast<char>(r()));
        }
        dir.write("play.txt", "wait 12\n");
        const std::string err = dir.file("err.txt");
        const int status = std::system((std::string(ZEMO_BINARY) + " --headless --script " + q(dir.file("play.txt")) +
                                        " --audio-out " + q(dir.file("out.wav")) + " --disc " + q(dir.file(name)) + " 2>" +
                                        q(err) + " >/dev/null </dev/null")
                                           .c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::ifstream in(err);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(said, "") << "standard error";
        const auto heard = test::readWav(dir.file("out.wav"));
        EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](std::int16_t v) { return std::abs(v) > 10000; }), cdSampleRate)
            << "the file was heard";
    }
}

}  // namespace
}  // namespace zemo
