// The CD drive's medium, tested on libcdio itself: libcdio opens disc images
// through the same calls as a drive, and paranoia reads them through the same
// audio reads, so the drive's reading code runs here as it runs on a real
// disc. What only a real drive answers (its tray, door and disc changes) is
// a fake behind the drive's seam.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "emulator/cdrom/cdrom.h"
#include "emulator/cdrom_test.h"
#include "emulator/disc_kinds.h"
#include "emulator/images_test.h"
#include "emulator/machine.h"
#include "emulator/media.h"
#include "emulator/trace.h"
#include "host.h"
#include "platform/cdrom/linux_cdrom.h"

namespace zemo {
namespace {

using test::FakeCdrom;
using test::TempDir;

std::string uniqueName(const std::string& what)
{
    static int serial = 0;
    return "fake-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

// One disc in the three forms libcdio reads: tracks from 3, a copy flag,
// pre-emphasis and four channels, a pre-gap, a data track, CD-TEXT and a
// catalogue number, over 450 numbered sectors.
struct Discs {
    static constexpr int sectors = 450;
    TempDir dir;
    std::string bin = dir.file("disc.bin");
    std::string cue = dir.file("disc.cue");
    std::string toc = dir.file("disc.toc");
    std::string nrg = dir.file("disc.nrg");
    std::vector<std::int16_t> samples = test::numbered(sectors);

    Discs()
    {
        test::writeRaw(bin, samples);
        dir.write("disc.cue", "CATALOG 0000010271955\nTITLE \"Songs of the bus\"\nPERFORMER \"The Drives\"\n"
                              "FILE \"disc.bin\" BINARY\n"
                              "  TRACK 03 AUDIO\n    TITLE \"Soft\"\n    PERFORMER \"Drive 0\"\n    FLAGS DCP\n"
                              "    INDEX 01 00:00:00\n"
                              "  TRACK 04 AUDIO\n    TITLE \"Loud\"\n    FLAGS PRE 4CH\n    INDEX 00 00:02:00\n"
                              "    INDEX 01 00:03:00\n"
                              "  TRACK 05 MODE1/2352\n    INDEX 01 00:05:00\n");
        dir.write("disc.toc", "CD_DA\nCATALOG \"0724385356926\"\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"Album T\"\n"
                              "    PERFORMER \"Band T\"\n  }\n}\n\n"
                              "TRACK AUDIO\nCOPY\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"first\"\n  }\n}\n"
                              "FILE \"" + bin + "\" 0 0:2:0\n\n"
                              "TRACK AUDIO\nPRE_EMPHASIS\nFILE \"" + bin + "\" 0:2:0 0:3:0\nSTART 0:0:30\n");
        // A Nero image: the sectors, then its chunks (one audio track: libcdio
        // gives a second one a gap the file does not hold, and its reads of
        // several sectors at once misplace what follows), then its footer.
        const auto be = [](std::uint64_t v, int bytes) {
            std::string out;
            for (int i = bytes - 1; i >= 0; --i)
                out += static_cast<char>((v >> (8 * i)) & 0xFF);
            return out;
        };
        std::ifstream in(bin, std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        image.resize(2352 * 300);
        std::string entries;
        for (const auto& [first, length] : {std::pair{0, 300}})
            entries += be(static_cast<std::uint64_t>(first) * 2352, 4) + be(static_cast<std::uint64_t>(length) * 2352, 4) +
                       be(7, 4) + be(static_cast<std::uint64_t>(first), 4) + be(0, 4);
        const std::string chunks = "ETNF" + be(entries.size(), 4) + entries + "SINF" + be(4, 4) + be(1, 4) + "END!" + be(0, 4);
        std::ofstream(nrg, std::ios::binary) << image << chunks << "NER5" << be(image.size(), 8);
    }
};

std::vector<std::int16_t> sectorOf(const Media& m, std::int32_t f, bool* sound = nullptr)
{
    std::array<std::int16_t, samplesPerSector> s{};
    const bool b = m.readAudio(f, s);
    if (sound)
        *sound = b;
    return {s.begin(), s.end()};
}

std::shared_ptr<CdromDrive> driveOf(const Media& m)
{
    return std::dynamic_pointer_cast<CdromDrive>(m.tray());
}

// A machine whose drive holds `disc`, and the host side of its link.
struct Machine1 : test::MachineRig {
    explicit Machine1(const std::string& disc) : MachineRig(holding(disc)) {}
    // Time for the drive's thread and the machine to see a change.
    std::uint8_t statusAfter(const std::shared_ptr<CdromDrive>& drive, double seconds = 0.3)
    {
        drive->settle();
        clock.passSeconds(seconds);
        return host->discStatus();
    }
};

TEST(CdromDisc, TableOfContentsFlagsAndNamesAreTheDiscsOwn)
{
    const Discs d;
    const auto medium = openDisc("cdrom:" + d.cue);
    ASSERT_NE(medium->tray(), nullptr) << "a drive's disc has its tray";
    const DiscLayout& l = medium->layout();
    ASSERT_EQ(l.tracks.size(), 3U);
    EXPECT_EQ(l.firstTrack(), 3);
    struct Want {
        int number;
        std::int32_t indexZero, start;
        std::uint8_t control;
    };
    const Want want[] = {{3, 0, 150, 0x2}, {4, 300, 375, 0x1 | 0x8}, {5, 525, 525, 0x4}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.tracks[i].number, want[i].number);
        EXPECT_EQ(l.tracks[i].indexZero, want[i].indexZero) << "track " << want[i].number;
        EXPECT_EQ(l.tracks[i].start, want[i].start) << "track " << want[i].number;
        EXPECT_EQ(l.tracks[i].control, want[i].control) << "track " << want[i].number;
    }
    EXPECT_EQ(l.leadOut, 150 + Discs::sectors);
    EXPECT_TRUE(l.readable);

    const DiscNames& n = medium->names();
    EXPECT_EQ(n.title, "Songs of the bus");
    EXPECT_EQ(n.performer, "The Drives");
    EXPECT_EQ(n.catalogue, "0000010271955");
    ASSERT_NE(n.track(3), nullptr);
    EXPECT_EQ(n.track(3)->title, "Soft");
    EXPECT_EQ(n.track(3)->performer, "Drive 0");
    ASSERT_NE(n.track(4), nullptr);
    EXPECT_EQ(n.track(4)->title, "Loud");
    EXPECT_EQ(n.track(5), nullptr);

    EXPECT_EQ(medium->inputFiles(), openDisc(d.cue)->inputFiles()) << "nothing written may be one of them";

    // A disc with no sound: its one data track, and the drive says so (14).
    // (libcdio reads a cue sheet only beside a file of its own name ending in .bin.)
    test::writeRaw(d.dir.file("data.bin"), test::numbered(300));
    d.dir.write("data.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const std::string data = "cdrom:" + d.dir.file("data.cue");
    const auto dataDisc = openDisc(data);
    ASSERT_EQ(dataDisc->layout().tracks.size(), 1U);
    EXPECT_EQ(dataDisc->layout().tracks[0].control, 0x4);
    EXPECT_TRUE(dataDisc->layout().readable);
    Machine1 m(data);
    EXPECT_EQ(m.host->discStatus(), 14);

    const auto toc = openDisc("cdrom:" + d.toc);
    EXPECT_EQ(toc->names().title, "Album T");
    EXPECT_EQ(toc->names().performer, "Band T");
    EXPECT_EQ(toc->names().catalogue, "0724385356926");
    ASSERT_NE(toc->names().track(1), nullptr);
    EXPECT_EQ(toc->names().track(1)->title, "first");
    EXPECT_EQ(toc->layout().tracks.at(1).indexZero, 150 + 150) << "the TOC's START makes a pre-gap";
    EXPECT_EQ(toc->layout().tracks.at(1).start, 150 + 180);
}

TEST(CdromDisc, EverySectorAndTheLayoutAreTheImagesOwnInEachForm)
{
    // (A cdrdao sheet is left out: libcdio reads one its own way, raw audio
    // little-endian and the lead-out past the data where a track has a
    // START, which the player's own reader of such sheets does not share.)
    const Discs d;
    for (const std::string& image : {d.cue, d.nrg}) {
        SCOPED_TRACE(image);
        const auto own = openDisc(image);
        const auto drive = openDisc("cdrom:" + image);
        const DiscLayout& a = own->layout();
        const DiscLayout& b = drive->layout();
        ASSERT_EQ(a.tracks.size(), b.tracks.size());
        for (std::size_t i = 0; i < a.tracks.size(); ++i) {
            EXPECT_EQ(a.tracks[i].number, b.tracks[i].number);
            EXPECT_EQ(a.tracks[i].indexZero, b.tracks[i].indexZero);
            EXPECT_EQ(a.tracks[i].start, b.tracks[i].start);
            EXPECT_EQ(a.tracks[i].control, b.tracks[i].control);
        }
        EXPECT_EQ(a.leadOut, b.leadOut);
        // In order, then back to the start and on far ahead (the read-ahead
        // moves), then a step back into what it keeps behind.
        std::vector<std::int32_t> frames;
        for (std::int32_t f = 0; f < b.leadOut + 5; ++f)
            frames.push_back(f);
        for (const std::int32_t f : {160, 161, 162, 420, 421, 400, 401, 155})
            frames.push_back(f);
        int sounding = 0;
        for (const std::int32_t f : frames) {
            bool soundA = false, soundB = false;
            const auto sa = sectorOf(*own, f, &soundA);
            const auto sb = sectorOf(*drive, f, &soundB);
            ASSERT_EQ(soundA, soundB) << "frame " << f;
            ASSERT_EQ(sa, sb) << "frame " << f;
            sounding += soundB ? 1 : 0;
        }
        EXPECT_GT(sounding, 250) << "the audio tracks were heard";
        EXPECT_EQ(driveOf(*drive)->counts().failed, 0);
        EXPECT_EQ(driveOf(*drive)->notice(), "");
    }
}

// A track hidden in track 1's pre-gap (its index 0 at 00:00:00, its index 1
// later) is read from the disc's first sector on, as cd-paranoia reads it:
// played through the drive's way, it is the image's own sound to the sample.
TEST(CdromDisc, AHiddenTrackInTrackOnesPreGapIsHeard)
{
    TempDir dir;
    const auto samples = test::numbered(120);
    test::writeRaw(dir.file("hidden.bin"), samples);
    dir.write("hidden.cue", "FILE \"hidden.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:40\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:01:05\n");
    const auto own = openDisc(dir.file("hidden.cue"));
    const auto drive = openDisc("cdrom:" + dir.file("hidden.cue"));
    ASSERT_EQ(drive->layout().tracks.size(), 2u);
    EXPECT_EQ(drive->layout().tracks[0].start, 190);
    EXPECT_EQ(drive->layout().leadOut, own->layout().leadOut);
    std::vector<std::int16_t> heard[2];
    for (int k = 0; k < 2; ++k) {
        test::DriveRun run((k == 0 ? "cdrom:" : "") + dir.file("hidden.cue"), dir.file("out.wav"));
        run.play(150, 270);
        run.clock.passSeconds(120 / 75.0 + 1.5);
        heard[k] = run.samples();
        heard[k].resize(std::min(heard[k].size(), samples.size()));
    }
    EXPECT_EQ(heard[0], samples) << "the hidden track and the rest, through the drive's way";
    EXPECT_EQ(heard[0], heard[1]) << "as the image itself plays";
}

TEST(CdromDisc, SectorsThatCannotBeReadPlayAsSilenceAndAreCounted)
{
    TempDir dir;
    test::writeRaw(dir.file("one.bin"), test::numbered(450));
    dir.write("one.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // A scratch over ten sectors, and the disc's last two.
    const std::string name = uniqueName("scratched");
    auto device = std::make_unique<FakeCdrom>(dir.file("one.cue"), name);
    for (lsn_t s = 200; s < 210; ++s)
        device->state()->scratched.insert(s);
    device->state()->scratched.insert({448, 449});
    const auto drive = standCdrom(name, std::move(device));
    const auto medium = openDisc(name);
    ASSERT_TRUE(medium->layout().readable);
    // Paranoia gives up on the good sectors beside a scratch with it, as the
    // drive's reads of several sectors fail whole: within a read's length.
    const int reach = 25;
    int silent = 0;
    for (std::int32_t f = 150; f < 600; ++f) {
        bool sound = false;
        const auto s = sectorOf(*medium, f, &sound);
        const lsn_t lsn = f - 150;
        if ((lsn >= 200 && lsn < 210) || lsn >= 448) {
            ASSERT_FALSE(sound) << "frame " << f;
        }
        if (lsn < 200 - reach || (lsn >= 210 + reach && lsn < 448 - reach)) {
            ASSERT_TRUE(sound) << "frame " << f;
        }
        if (sound) {
            ASSERT_EQ(s[0], lsn + 1) << "frame " << f;
            ASSERT_EQ(s[1], -1);
            ASSERT_EQ(s[samplesPerSector - 1], -588);
        } else {
            ++silent;
            ASSERT_EQ(s, std::vector<std::int16_t>(samplesPerSector, 0)) << "frame " << f;
        }
    }
    EXPECT_GE(silent, 12);
    EXPECT_EQ(drive->counts().failed, silent) << "each sector given up on is counted";
    EXPECT_NE(drive->notice().find(std::to_string(silent) + " sectors could not be read"), std::string::npos)
        << drive->notice();
    EXPECT_NE(drive->notice().find(name), std::string::npos);
}

TEST(CdromDrive, ReadsAWindowAheadThenRestsUntilASecondOfItIsUsed)
{
    TempDir dir;
    test::writeRaw(dir.file("long.bin"), test::numbered(900));
    dir.write("long.cue", "FILE \"long.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const std::string name = uniqueName("window");
    const auto drive = standCdrom(name, std::make_unique<FakeCdrom>(dir.file("long.cue")));
    const auto medium = openDisc(name);
    drive->settle();
    EXPECT_EQ(drive->counts().read, 0) << "nothing is read before it is asked for";

    EXPECT_EQ(sectorOf(*medium, 150)[0], 1);
    drive->settle();
    EXPECT_EQ(drive->counts().read, CdromDrive::readAhead) << "the window past the sector asked for";
    // A held drive: nothing more is read, however long it rests.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    drive->settle();
    EXPECT_EQ(drive->counts().read, CdromDrive::readAhead);
    // Less than a second used: it still rests; a second: it reads a second on.
    for (std::int32_t f = 151; f < 150 + CdromDrive::refill; ++f)
        sectorOf(*medium, f);
    drive->settle();
    EXPECT_EQ(drive->counts().read, CdromDrive::readAhead);
    sectorOf(*medium, 150 + CdromDrive::refill);
    drive->settle();
    EXPECT_EQ(drive->counts().read, CdromDrive::readAhead + CdromDrive::refill);

    // A play from elsewhere starts reading there before its first sector is asked for.
    drive->playFrom(800);
    drive->settle();
    EXPECT_EQ(drive->counts().read, CdromDrive::readAhead + CdromDrive::refill + (150 + 900 - 800));
    const CdromDrive::Counts c = drive->counts();
    EXPECT_GE(c.leastLead, CdromDrive::readAhead - CdromDrive::refill - 1);
}

TEST(CdromDrive, LiveSoundDoesNotWaitForASectorNotYetRead)
{
    TempDir dir;
    test::writeRaw(dir.file("live.bin"), test::numbered(600));
    dir.write("live.cue", "FILE \"live.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const std::string name = uniqueName("live");
    const auto drive = standCdrom(name, std::make_unique<FakeCdrom>(dir.file("live.cue")));
    const auto medium = openDisc(name);
    drive->soundLive(true);
    bool sound = true;
    EXPECT_EQ(sectorOf(*medium, 500, &sound), std::vector<std::int16_t>(samplesPerSector, 0));
    EXPECT_FALSE(sound);
    EXPECT_EQ(drive->counts().late, 1);
    drive->settle();
    EXPECT_EQ(sectorOf(*medium, 500, &sound)[0], 500 - 150 + 1) << "read meanwhile";
    EXPECT_TRUE(sound);
    EXPECT_NE(drive->notice().find("1 sector came too late"), std::string::npos) << drive->notice();
}

// ------------------------------------------------------------------ the tray, on the emulated machine

TEST(CdromDrive, TheEmulatedDrivesTrayAndDoorMoveTheRealOnes)
{
    const Discs d;
    const std::string name = uniqueName("tray");
    auto device = std::make_unique<FakeCdrom>(d.cue);
    const auto state = device->state();
    auto drive = standCdrom(name, std::move(device));
    {
        Machine1 m(name);
        drive->playFrom(200);  // a handle open for reading, which the door moves must close first
        drive->settle();
        m.host->command({0xA9});  // lock
        drive->settle();
        EXPECT_TRUE(state->locked);
        m.host->command({0x30, 0x80}, 0, false);  // eject: refused while locked
        drive->settle();
        EXPECT_EQ(state->ejects, 0);
        m.host->command({0xA8});  // unlock
        m.host->command({0x30, 0x80}, 0, false);
        EXPECT_EQ(m.statusAfter(drive), 0x40) << "no disc";
        EXPECT_FALSE(state->locked);
        EXPECT_EQ(state->ejects, 1);
        EXPECT_EQ(state->tray, CdromDevice::Tray::open);
        m.host->command({0x30, 0x81});  // load: the tray goes in with the disc
        drive->settle();
        EXPECT_EQ(state->closes, 1);
        EXPECT_EQ(m.statusAfter(drive), 0x20) << "a disc, not ready";
        EXPECT_EQ(m.statusAfter(drive, 3.0), 0x00) << "spun up";
        EXPECT_EQ(state->movedWithHandle, 0) << "the kernel lets only the one opener eject or unlock";
        m.host->command({0xA9});
        drive->settle();
        EXPECT_TRUE(state->locked);
        EXPECT_EQ(m.out.str().find("drive 0 disc out"), std::string::npos)
            << "its own eject is its own command, no change of disc by hand\n" << m.out.str();
        EXPECT_EQ(m.out.str().find("drive 0 disc in"), std::string::npos)
            << "the disc its own load takes back in is no change of disc\n" << m.out.str();
    }
    drive->settle();
    drive.reset();
    EXPECT_FALSE(state->locked) << "the lock goes with the program";
}

TEST(CdromDrive, DiscsThatCannotBeReadAndAnEmptyDrive)
{
    // No table of contents; a first sector that cannot be read.
    struct Case {
        const char* what;
        std::function<void(FakeCdrom::State&, const Discs&)> spoil;
        int status;
    };
    const Case cases[] = {
        {"no table of contents", [](FakeCdrom::State& s, const Discs&) { s.noTable = true; }, 0x90},
        {"no sector readable",
         [](FakeCdrom::State& s, const Discs& discs) {
             s.opened = [bin = discs.bin] { std::filesystem::resize_file(bin, 0); };
         },
         0x90},
        {"a drive with no disc", [](FakeCdrom::State& s, const Discs&) { s.tray = CdromDevice::Tray::empty; }, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Discs discs;
        auto device = std::make_unique<FakeCdrom>(discs.cue);
        c.spoil(*device->state(), discs);
        const std::string name = uniqueName("bad");
        auto drive = standCdrom(name, std::move(device));
        Machine1 m(name);
        EXPECT_EQ(m.host->discStatus(), c.status);
    }
}

TEST(CdromDrive, ADiscThatStaysInWhenTheTrayCannotOpenGoesBackIntoTheDrive)
{
    const Discs d;
    const std::string name = uniqueName("stuck");
    auto device = std::make_unique<FakeCdrom>(d.cue);
    device->state()->ejectFails = true;
    auto drive = standCdrom(name, std::move(device));
    Machine1 m(name);
    m.host->command({0x30, 0x80}, 0, false);
    EXPECT_EQ(m.statusAfter(drive), 0x20) << "back in, spinning up";
    EXPECT_EQ(m.statusAfter(drive, 3.0), 0x00);
}

// ------------------------------------------------------------------ what cannot be opened

TEST(CdromDrive, WhatCannotBeOpenedIsOneLineNamingTheDevice)
{
    if (std::filesystem::exists("/dev/cdrom") || std::filesystem::exists("/dev/sr0"))
        GTEST_SKIP() << "this machine has a CD drive";
    try {
        (void)openDisc("cdrom", &linuxCdromDrives());
        ADD_FAILURE() << "a drive was found";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("no CD drive"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    struct stat st {};
    if (::stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode))
        GTEST_SKIP() << "no block device to try";
    try {
        (void)openDisc("/dev/loop0", &linuxCdromDrives());
        ADD_FAILURE() << "a loop device opened as a CD drive";
    } catch (const MachineError& e) {
        EXPECT_EQ(std::string(e.what()), "\"/dev/loop0\" is not a CD drive");
    }
    // A user who may not open it is told who may.
    if (::geteuid() != 0 || (st.st_mode & S_IROTH))
        GTEST_SKIP() << "cannot try a device this user may not open";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string said = "opened";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                (void)openDisc("/dev/loop0", &linuxCdromDrives());
            } catch (const MachineError& e) {
                said = e.what();
            }
        }
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(said.find("\"/dev/loop0\": permission denied"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zemo
