#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/sound.h"
#include "emulator/bus_drive.h"
#include "emulator/disc_kinds.h"
#include "emulator/machine.h"
#include "emulator/audio_feed.h"
#include "emulator/host.h"
#include "emulator/images_test.h"
#include "emulator/sample_discs.h"

namespace zemo {
namespace {

using test::Host;
using test::StepClock;
using test::TempDir;

// A whole emulated machine with one drive, recording to a WAV file on
// virtual time from its power-on, driven over the card's registers.
struct Recording : test::DriveRun {
    Recording(const std::string& disc, const std::string& wavPath) : DriveRun(disc, wavPath, false) {}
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
        ASSERT_GE(out.size(), want.size() + cdSampleRate) << c.disc;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << c.disc << " channel " << int(c.channel);
        EXPECT_TRUE(allZero(out, want.size(), out.size())) << "silent after the end of the play";
        // The file runs as long as the machine did from the first sound: the
        // play started half a second after its command.
        EXPECT_NEAR(static_cast<double>(out.size()) / 2 / static_cast<double>(cdSampleRate), r.clock.now / 1e6 - 0.5, 0.05) << c.disc;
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
        EXPECT_GE(gap, 2u * cdSampleRate * 2) << "silence while paused and while the play starts again";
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
    Machine machine(o, clock, nullptr);
    Host host(machine, clock);
    // Each goes in where a disc is: the old one out first, the new one in after the gap.
    const auto swap = [&](const std::string& disc) {
        machine.insertDisc(0, disc);
        EXPECT_EQ(host.discStatus(), 0x40) << disc;
        clock.passSeconds(5.1);
        EXPECT_EQ(host.discStatus(), 0x20) << disc;
    };
    for (const std::string& bad : {discs.badMsf, dir.file("gone.cue"), discs.t9Toc}) {
        swap(bad);
        clock.passSeconds(3.5);
        EXPECT_EQ(host.discStatus(), 0x90) << bad;
        swap(discs.cdda);
        clock.passSeconds(3.5);
        EXPECT_EQ(host.discStatus(), 0x00) << "a good disc after " << bad;
    }
    EXPECT_THROW(openAudioFile(dir.file("no/such/folder/out.wav")), MachineError);
}

// A disc of the counting rip in memory: one track of ten and a half minutes.
class CountingDisc final : public Media {
public:
    static constexpr std::int32_t frames = 75 * 630;
    CountingDisc() : Media(layout()) {}
    bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        for (int o = 0; o < 588; ++o) {
            const auto [l, r] = test::ripSamples(f, o);
            samples[static_cast<std::size_t>(2 * o)] = l;
            samples[static_cast<std::size_t>(2 * o + 1)] = r;
        }
        return true;
    }

private:
    static DiscLayout layout()
    {
        DiscLayout d;
        d.tracks.push_back({1, standardPregap, standardPregap, 0, {}});
        d.leadOut = standardPregap + frames;
        return d;
    }
};

// A sound device on the virtual clock: it starts sounding a while after the
// first pair reaches it, then at its own rate (the system clock's, set apart
// by `ppm`), and notes what it sounded when.
class FakeDevice final : public SoundDevice {
public:
    FakeDevice(StepClock& clock, double ppm, std::int64_t startLatency)
        : clock_(clock), rate_(static_cast<double>(cdSampleRate) * (1 + ppm / 1e6)), latency_(startLatency)
    {
    }

    bool present = true;  // the test takes it away and brings it back
    int writes = 0;
    int reopens = 0;
    int dropouts = 0;  // it ran dry while playing
    // For this long after it starts it cannot tell its delay (a server's
    // first timing reading still on its way).
    std::int64_t untold = 0;
    // When each frame of the rip began to sound (its first pair), each time.
    std::vector<std::pair<std::int32_t, std::int64_t>> frameStarts;
    // Where the sound did not go on with the next pair: the pair before and after, and when.
    struct Jump {
        test::RipPair before, after;
        std::int64_t at;
    };
    std::vector<Jump> jumps;
    test::RipPair last;            // the last pair of the rip sounded
    std::int64_t lastSoundAt = -1;  // when a pair of the rip last sounded

    bool ready() override { return present && open_; }
    bool reopen() override
    {
        if (!present)
            return false;
        open_ = true;
        ++reopens;
        reset();
        return true;
    }
    std::int64_t bufferPairs() const override { return 19845; }
    void write(std::span<const std::int16_t> samples) override
    {
        if (!ready())
            return;
        advance();
        ++writes;
        if (!running_) {
            running_ = true;
            start_ = clock_.now + latency_;
            startedAt_ = clock_.now;
        } else if (dry_) {
            // A device that ran dry starts again with what comes.
            dry_ = false;
            start_ = clock_.now - static_cast<std::int64_t>(static_cast<double>(sounded_) * 1e6 / rate_);
        }
        queue_.insert(queue_.end(), samples.begin(), samples.end());
        handed_ += static_cast<std::int64_t>(samples.size() / 2);
    }
    std::optional<std::int64_t> delayPairs() override
    {
        if (!ready() || (running_ && clock_.now < startedAt_ + untold))
            return std::nullopt;
        advance();
        std::int64_t early = 0;
        if (running_ && clock_.now < start_)
            early = (start_ - clock_.now) * cdSampleRate / 1'000'000;
        return handed_ - sounded_ + early;
    }
    void stop() override
    {
        advance();
        reset();
    }
    void takeAway()
    {
        advance();
        present = false;
        open_ = false;
        reset();
    }
    // Brings the record of what sounded up to now.
    void advance()
    {
        if (!running_ || dry_)
            return;
        const double due = std::max(0.0, static_cast<double>(clock_.now - start_) * rate_ / 1e6);
        auto n = static_cast<std::int64_t>(due) - sounded_;
        const auto queued = static_cast<std::int64_t>(queue_.size() / 2);
        if (n > queued) {
            n = queued;
            ++dropouts;
            dry_ = true;
        }
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t at = start_ + static_cast<std::int64_t>(static_cast<double>(sounded_ + k) * 1e6 / rate_);
            const test::RipPair p = test::ripPairOf(queue_[static_cast<std::size_t>(2 * k)],
                                                    queue_[static_cast<std::size_t>(2 * k + 1)]);
            if (p.frame < 0)
                continue;
            if (p.pair == 0)
                frameStarts.emplace_back(p.frame, at);
            const bool follows = last.frame >= 0 && ((p.frame == last.frame && p.pair == last.pair + 1) ||
                                                     (p.frame == last.frame + 1 && p.pair == 0 && last.pair == 587));
            if (!follows)
                jumps.push_back({last, p, at});
            last = p;
            lastSoundAt = at;
        }
        queue_.erase(queue_.begin(), queue_.begin() + 2 * n);
        sounded_ += n;
    }

private:
    void reset()
    {
        running_ = false;
        dry_ = false;
        queue_.clear();
        handed_ = 0;
        sounded_ = 0;
    }
    StepClock& clock_;
    double rate_;
    std::int64_t latency_;
    bool open_ = true;
    bool running_ = false;
    bool dry_ = false;
    std::int64_t start_ = 0;
    std::int64_t startedAt_ = 0;
    std::int64_t handed_ = 0;
    std::int64_t sounded_ = 0;
    std::deque<std::int16_t> queue_;
};

// Sends one command straight to a drive's link.
void send(BusDrive& d, std::int64_t now, std::vector<std::uint8_t> bytes)
{
    bytes.insert(bytes.begin(), 0xFF);
    for (std::uint8_t b : bytes) {
        d.setRequest(LinkRequest::sendStrobe, now, b);
        d.setRequest(LinkRequest::idle, now, 0xFF);
    }
}

// One drive with the counting disc, its sound device, and the feeder's turns
// run as the feeder thread runs them (at the time each asks for, or at once
// when the drive's program changes), with the Q record read every 2 ms as the
// main loop reads it, all on virtual time.
struct FeedRig {
    StepClock clock;
    std::array<BusDrive, 1> drives;
    FakeDevice* device = nullptr;
    std::unique_ptr<DeviceFeed> feed;
    std::int64_t due = 0;
    std::uint32_t generation = 0;
    int turns = 0;
    std::vector<std::pair<std::int32_t, std::int64_t>> reports;  // each frame the Q record named, and from when
    std::int32_t lastReport = -1;

    FeedRig(double ppm, std::int64_t startLatency)
    {
        auto d = std::make_unique<FakeDevice>(clock, ppm, startLatency);
        device = d.get();
        feed = std::make_unique<DeviceFeed>(std::move(d), clock);
        drives[0].startWith(std::make_shared<CountingDisc>(), true);
        clock.now = 1'000'000;
    }
    void turn()
    {
        ++turns;
        generation = drives[0].audioGeneration();
        due = feed->work(DeviceFeed::look(drives));
        feed->tell(drives);
    }
    void command(std::vector<std::uint8_t> bytes)
    {
        send(drives[0], clock.now, std::move(bytes));
        if (drives[0].audioGeneration() != generation)
            turn();
    }
    void play(std::int32_t from, std::int32_t to) { command(test::playMsf(from, to)); }
    // The frame the Q record names now, or -1 (not a position record, not playing).
    std::int32_t q()
    {
        const auto r = drives[0].subQ(clock.now);
        if (r[0] % 16 != 1 || drives[0].status(clock.now) != DriveStatus::playing)
            return -1;
        return test::qAbsolute(std::vector<std::uint8_t>(r.begin(), r.end()));
    }
    void runFor(double seconds)
    {
        const std::int64_t until = clock.now + static_cast<std::int64_t>(seconds * 1e6);
        while (clock.now < until) {
            clock.now += 1'000;
            if (clock.now >= due)
                turn();
            // The player reads the position once the busy wait is over.
            if (clock.now % 2'000 == 0 && !drives[0].busy(clock.now)) {
                const std::int32_t f = q();
                if (f >= 0 && f != lastReport)
                    reports.emplace_back(f, clock.now);
                lastReport = f;
            }
        }
        device->advance();
    }
    // How long after its sound each frame was first named, from `from` on: the worst.
    std::int64_t worstLag(std::int64_t from, std::int32_t* frame = nullptr)
    {
        std::int64_t worst = 0;
        for (const auto& [f, at] : device->frameStarts) {
            if (at < from)
                continue;
            const auto r = std::find_if(reports.begin(), reports.end(),
                                        [&](const auto& e) { return e.first == f && e.second >= from; });
            if (r == reports.end())
                continue;  // a catalogue record in its place
            const std::int64_t lag = std::abs(r->second - at);
            if (lag > worst) {
                worst = lag;
                if (frame)
                    *frame = f;
            }
        }
        return worst;
    }
    std::int64_t soundOf(std::int32_t frame, std::int64_t after = 0) const
    {
        for (const auto& [f, at] : device->frameStarts)
            if (f == frame && at >= after)
                return at;
        return -1;
    }
};

TEST(EmulatedAudio, TheSoundDeviceIsTheClockOfThePlayAndTheQRecordNamesTheSectorHeard)
{
    // A device 2000 ppm fast, ten times what sound cards are off by, and a
    // tenth of a second before its first sound.
    FeedRig r(2000, 100'000);
    const std::int64_t command = r.clock.now;
    r.play(200, standardPregap + CountingDisc::frames);
    r.runFor(600);

    EXPECT_NEAR(static_cast<double>(r.soundOf(200) - command), 500'000, 1'000) << "the drive's busy time, not shortened";
    std::int32_t worstFrame = 0;
    EXPECT_LE(r.worstLag(0, &worstFrame), 3'000) << "frame " << worstFrame;
    EXPECT_EQ(r.device->dropouts, 0);
    EXPECT_TRUE(r.device->jumps.size() == 1 && r.device->jumps[0].after.frame == 200 &&
                r.device->jumps[0].after.pair == 0)
        << "one start, then every pair in order";
    // After ten minutes the device has run 1.2 s ahead of the system clock,
    // and so has the drive.
    EXPECT_NEAR(r.device->last.frame - 200, 599.5 * 75 * 1.002, 2);
    EXPECT_NEAR(r.q(), r.device->last.frame, 1);
    EXPECT_LE(r.turns, 600 * 6) << "the feeder wakes a few times a second";
}

// The first reading of a play's delay is not waited for: the feeder asks
// again until it comes, and only then places the first sector, so it still
// sounds as the drive's busy time ends, whatever the device's own latency.
TEST(EmulatedAudio, AFirstReadingThatComesLateIsAskedForAgainNotGuessed)
{
    for (const std::int64_t late : {2'000, 30'000, 150'000}) {
        SCOPED_TRACE(late);
        FeedRig r(500, 100'000);
        r.device->untold = late;
        const std::int64_t command = r.clock.now;
        r.play(200, 9000);
        r.runFor(3.0);
        EXPECT_NEAR(static_cast<double>(r.soundOf(200) - command), 500'000, 1'000);
        EXPECT_LE(r.worstLag(0), 3'000);
        EXPECT_EQ(r.device->jumps.size(), 1U);
        EXPECT_EQ(r.device->dropouts, 0);
    }
}

TEST(EmulatedAudio, APauseStopsTheSoundAtOnceAndPlayResumesAtTheSectorBoundaryNearestToWhatWasHeard)
{
    for (const std::int64_t offset : {0, 3'000, 6'700, 9'000, 13'000}) {
        FeedRig r(-500, 30'000);
        r.play(300, 5000);
        r.runFor(2.0);
        r.clock.now += offset;
        r.device->advance();
        r.command({0x18});
        const std::int64_t paused = r.clock.now;
        const test::RipPair heard = r.device->last;
        const auto record = r.drives[0].subQ(r.clock.now);
        const std::int32_t held = test::qAbsolute(std::vector<std::uint8_t>(record.begin(), record.end()));
        const int turnsBefore = r.turns;
        r.runFor(3.0);
        EXPECT_LE(r.device->lastSoundAt, paused) << "silent from the pause on";
        EXPECT_EQ(r.turns, turnsBefore) << "a paused feeder sleeps";
        EXPECT_LE(std::abs(held - heard.frame), 1) << "held at the sector heard";

        // Play from the held position, as the player's pause key does.
        r.play(held, 5000);
        const std::int64_t resumed = r.clock.now;
        r.runFor(2.0);
        ASSERT_FALSE(r.device->jumps.empty());
        const auto& j = r.device->jumps.back();
        const int repeated = (heard.frame - j.after.frame) * 588 + heard.pair - j.after.pair + 1;
        EXPECT_EQ(j.after.pair, 0) << "from the start of a sector";
        // Held at the sector boundary nearest to what was heard: at most half a
        // sector again, or passed over.
        EXPECT_LE(std::abs(repeated), 295) << "offset " << offset;
        EXPECT_NEAR(static_cast<double>(j.at - resumed), 500'000, 1'000);
        EXPECT_LE(r.worstLag(resumed), 3'000);
    }
}

TEST(EmulatedAudio, ASkipDropsWhatTheDeviceHoldsAndTheNewPlaySoundsAfterTheBusyTime)
{
    FeedRig r(300, 20'000);
    r.play(300, 9000);
    r.runFor(3.0);
    const std::int64_t skip = r.clock.now;
    r.play(4000, 9000);
    r.runFor(0.4);
    EXPECT_LE(r.device->lastSoundAt, skip) << "the old play silent at once";
    r.runFor(2.0);
    EXPECT_NEAR(static_cast<double>(r.soundOf(4000) - skip), 500'000, 1'000);
    EXPECT_LE(r.worstLag(skip), 3'000);
    // The channel changes within the play, and back: on with the frames due, at once.
    r.command({0xD1});
    r.runFor(1.0);
    const std::int64_t back = r.clock.now;
    r.command({0xD0});
    r.runFor(1.0);
    EXPECT_LE(r.worstLag(back), 3'000);
    EXPECT_NEAR(r.device->last.frame, r.q(), 1);
    EXPECT_LE(r.device->jumps.back().at - back, 100'000) << "the sound back within a tenth of a second";
    EXPECT_EQ(r.device->dropouts, 0);
}

TEST(EmulatedAudio, WhileTheSoundDeviceIsGoneThePlayGoesOnByTheClockAndTheSoundComesBackAtThePosition)
{
    FeedRig r(1000, 30'000);
    r.play(300, 9000);
    r.runFor(3.0);
    r.device->takeAway();
    const std::int64_t gone = r.clock.now;
    r.runFor(3.0);
    const std::int32_t q = r.q();
    EXPECT_NEAR(q - 300, (r.clock.now - 1'000'000 - 500'000) * 75 / 1'000'000.0, 3)
        << "on by the clock while the device is away";
    EXPECT_LE(r.turns, 40) << "tried again twice a second";
    r.device->present = true;
    const std::int64_t back = r.clock.now;
    r.runFor(2.0);
    EXPECT_GE(r.device->reopens, 1);
    ASSERT_FALSE(r.device->jumps.empty());
    EXPECT_LE(r.device->jumps.back().at - back, 700'000) << "the sound is back within a turn of the device";
    EXPECT_GT(r.device->jumps.back().after.frame, q) << "at the drive's position, nothing replayed";
    EXPECT_LE(r.worstLag(back + 700'000), 3'000);
    (void)gone;
}

}  // namespace
}  // namespace zemo
