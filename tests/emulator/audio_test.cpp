#include <gtest/gtest.h>

#include "emulator/bus_drive.h"
#include "emulator/machine.h"
#include "emulator/sinks/audio_feed.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/sample_discs.h"

namespace zemo {
namespace {

using test::bcd;
using test::Host;
using test::StepClock;
using test::TempDir;

// A whole emulated machine with one drive, recording to a WAV file on
// virtual time, driven over the card's registers.
struct Recording {
    StepClock clock;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<Host> host;
    std::string wav;

    Recording(const std::string& disc, const std::string& wavPath) : wav(wavPath)
    {
        MachineOptions o;
        o.discs = {disc};
        o.audioOut = wavPath;
        o.headless = true;
        machine = std::make_unique<Machine>(o, clock, nullptr);
        host = std::make_unique<Host>(*machine, clock);
    }
    void play(std::int32_t from, std::int32_t end, int channel = 0)
    {
        auto msf = [](std::int32_t f) {
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(bcd(f / 4500)),
                                             static_cast<std::uint8_t>(bcd(f / 75 % 60)),
                                             static_cast<std::uint8_t>(bcd(f % 75))};
        };
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(0xE0 | channel)};
        for (auto v : msf(from))
            bytes.push_back(v);
        for (auto v : msf(end))
            bytes.push_back(v);
        host->command(bytes);
    }
    // Ends the run; the file is then complete.
    std::vector<std::int16_t> samples()
    {
        host.reset();
        machine.reset();
        return test::readWav(wav);
    }
};

bool allZero(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to)
{
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::int16_t v) { return v == 0; });
}

TEST(EmulatedAudio, TheRecordingHoldsThePlayedSpanOnEachChannelSettingThenSilence)
{
    TempDir dir;
    const auto source = test::noise(100, 11);
    test::writeSound(dir.file("one.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, source);
    test::writeRaw(dir.file("one.bin"), source, true);  // a TOC sheet's raw files are big-endian
    dir.write("one.cue", "FILE \"one.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    dir.write("one.toc", "CD_DA\nTRACK AUDIO\nFILE \"one.bin\" 0 00:01:25\n");
    struct Case {
        const char* disc;
        AudioChannel channel;
    };
    const Case cases[] = {
        {"one.cue", AudioChannel::stereo}, {"one.cue", AudioChannel::left}, {"one.cue", AudioChannel::right},
        {"one.cue", AudioChannel::mute},   {"one.toc", AudioChannel::stereo}, {"one.toc", AudioChannel::left},
    };
    for (const Case& c : cases) {
        Recording r(dir.file(c.disc), dir.file("out.wav"));
        r.play(160, 210, static_cast<int>(c.channel));
        r.clock.passSeconds(2.0);
        const auto out = r.samples();
        const auto want = test::mixed(test::slice(source, 10, 50), c.channel);
        ASSERT_GE(out.size(), want.size() + 44100) << c.disc;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << c.disc << " channel " << int(c.channel);
        EXPECT_TRUE(allZero(out, want.size(), out.size())) << "silent after the end of the play";
        // The file runs as long as the machine did from the first sound: the
        // play started half a second after its command.
        EXPECT_NEAR(static_cast<double>(out.size()) / 2 / 44100, r.clock.now / 1e6 - 0.5, 0.05) << c.disc;
    }
}

TEST(EmulatedAudio, APauseIsSilentAndPlayGoesOnFromTheSectorWhereItStopped)
{
    TempDir dir;
    const auto source = test::noise(100, 12);
    test::writeSound(dir.file("one.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, source);
    dir.write("one.cue", "FILE \"one.flac\" FLAC\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    for (const double playFor : {0.6, 0.9}) {
        Recording r(dir.file("one.cue"), dir.file("out.wav"));
        r.play(150, 250);
        r.clock.passSeconds(playFor);
        r.host->command({0x18});
        const int paused = test::qAbsolute(r.host->subQ());
        r.clock.passSeconds(2.0);
        EXPECT_EQ(test::qAbsolute(r.host->subQ()), paused) << "holding";
        r.play(paused, 250);
        r.clock.passSeconds(2.0);
        const auto out = r.samples();

        const std::size_t first = static_cast<std::size_t>(paused - 150) * samplesPerSector;
        ASSERT_GT(paused, 150);
        ASSERT_GE(out.size(), first);
        const auto before = test::slice(source, 0, paused - 150);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), out.begin())) << "up to the pause";
        const auto resumed = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                          [](std::int16_t v) { return v != 0; });
        const auto gap = static_cast<std::size_t>(resumed - out.begin()) - first;
        EXPECT_GE(gap, 2u * 44100 * 2) << "silence while paused and while the play starts again";
        const auto after = test::slice(source, paused - 150, 250 - paused);
        ASSERT_GE(static_cast<std::size_t>(out.end() - resumed), after.size());
        EXPECT_TRUE(std::equal(after.begin(), after.end(), resumed)) << "on from the paused sector, none lost";
    }
}

TEST(EmulatedAudio, ADiscStartingAtTrackFourReadsAndPlaysAsOne)
{
    TempDir dir;
    const test::SampleDiscs discs(dir);
    Recording r(discs.cdda45, dir.file("out.wav"));
    const auto toc = r.host->command({0x30, 0x90, 0x90, 0x82}, 192);
    ASSERT_EQ(toc.size(), 192u);
    EXPECT_EQ(toc[15] * 256 + toc[16], 452 / 75) << "the lead-out as the disc length";
    EXPECT_EQ(toc[17], 452 % 75);
    EXPECT_EQ(toc[122], 5) << "the last track";
    r.host->command({0xE8, 0x04, 0x04});
    r.clock.passSeconds(1.0);
    const auto q = r.host->subQ();
    EXPECT_EQ(q[0], 0x21) << "copy permitted, ADR 1";
    EXPECT_EQ(q[1], 0x04);
    r.clock.passSeconds(2.0);
    const auto out = r.samples();
    std::ifstream bin(discs.cdda45Bin, std::ios::binary);
    std::vector<char> raw(150 * 2352);
    bin.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    ASSERT_GE(out.size(), 150 * samplesPerSector);
    for (std::size_t i = 0; i < 150 * samplesPerSector; ++i)
        ASSERT_EQ(static_cast<std::uint16_t>(out[i]), static_cast<std::uint8_t>(raw[2 * i]) |
                                                          static_cast<std::uint8_t>(raw[2 * i + 1]) << 8)
            << "sample " << i;
    EXPECT_TRUE(allZero(out, 150 * samplesPerSector, out.size())) << "track 4 only";
}

TEST(EmulatedAudio, ABadImageInsertedWhileRunningReadsAsADiscError)
{
    TempDir dir;
    const test::SampleDiscs discs(dir);
    StepClock clock;
    MachineOptions o;
    o.headless = true;
    Machine machine(o, clock, nullptr);
    Host host(machine, clock);
    for (const std::string& bad : {discs.badMsf, dir.file("gone.cue"), discs.t9Toc}) {
        machine.insertDisc(0, bad);
        clock.passSeconds(3.5);
        EXPECT_EQ(host.discStatus(), 0x90) << bad;
        machine.insertDisc(0, discs.cdda);
        clock.passSeconds(3.5);
        EXPECT_EQ(host.discStatus(), 0x00) << "a good disc after " << bad;
    }
    o.audioOut = dir.file("no/such/folder/out.wav");
    EXPECT_THROW(Machine(o, clock, nullptr), MachineError);
}

// A sound system that holds a fixed stretch of what it is given.
class HoldingSink final : public AudioSink {
public:
    explicit HoldingSink(std::int64_t heldPairs) : held(heldPairs) {}
    void play(std::span<const std::int16_t> s) override { taken += static_cast<std::int64_t>(s.size() / 2); }
    std::int64_t delayPairs() override { return std::min(held, taken); }
    void flush() override
    {
        ++flushes;
        taken = 0;
    }
    bool realTime() const override { return true; }
    std::int64_t held;
    std::int64_t taken = 0;
    int flushes = 0;
};

// Sends one command straight to a drive's link.
void send(BusDrive& d, std::int64_t now, std::vector<std::uint8_t> bytes)
{
    bytes.insert(bytes.begin(), 0xFF);
    for (std::uint8_t b : bytes) {
        d.setRequest(Request::sendStrobe, now, b);
        d.setRequest(Request::idle, now, 0xFF);
    }
}

TEST(EmulatedAudio, WithARealTimeSinkTheQRecordTellsTheSectorHeardNotTheReadAhead)
{
    for (const std::int64_t heldSectors : {0, 5, 12, 40}) {
        auto owned = std::make_unique<HoldingSink>(heldSectors * 588);
        HoldingSink& sink = *owned;
        AudioFeed feed(std::move(owned));
        std::array<BusDrive, 1> drives;
        drives[0].startWith(builtInDisc(), true);
        std::int64_t now = 1'000'000;
        send(drives[0], now, {0xE0, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00});  // 00:02:00 to 10:00:00
        for (; now < 3'000'000; now += 5'000)
            feed.pump(drives, now);
        const std::int32_t position = drives[0].position(now);
        const std::int32_t handed = 150 + static_cast<std::int32_t>(sink.taken / 588);
        EXPECT_EQ(handed, position + realTimeReadAhead) << "kept ahead by the read-ahead";
        const auto q = drives[0].subQ(now);
        const std::vector<std::uint8_t> record(q.begin(), q.end());
        if (q[0] % 16 == 1) {
            EXPECT_EQ(test::qAbsolute(record), std::clamp<std::int32_t>(handed - static_cast<std::int32_t>(heldSectors),
                                                                       150, position))
                << "held " << heldSectors;
        }
        send(drives[0], now, {0x18});
        feed.pump(drives, now + 1);
        EXPECT_EQ(sink.flushes, 1) << "a pause drops what the sink holds";
    }
}

}  // namespace
}  // namespace zemo
