// The whole player on the emulated machine: start-up with different drives
// powered, switching drives, eject and insert, disc errors, the identity and
// the laser check.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/rig.h"
#include "support/trace.h"

namespace zemo {
namespace {

// Row r of the visible page as code page 437 bytes, and a piece of it.
std::string row(const Rig& r, int n) { return r.screen().rowText(r.screen().visiblePage(), n); }
// Columns count from 1, as on the screen, so column 30 starts at index 29 of the row.
std::string text(const Rig& r, int n, int column, int length)
{
    return row(r, n).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(length));
}

using testing::countOf;
using testing::timeOf;
using testing::timesOf;

// Looks at a row every tenth of a second for a while and keeps what it
// showed: its characters and their attributes, each new look once.
struct RowWatch {
    int rowNumber;
    // Entry k of seen and entry k of attrs belong to the same look, and both hold one byte per
    // column, so one index serves for a character and its attribute.
    std::vector<std::string> seen;
    std::vector<std::string> attrs;

    // The check keeps a pointer to this watch and the tests read the results after run(), so the
    // watch has to live until the rig has run. The looks take up script time: over(r, 8) adds 80
    // waits of a tenth of a second.
    void over(Rig& r, double seconds)
    {
        for (int k = 0; k < static_cast<int>(seconds * 10); ++k) {
            r.line("wait 0.1");
            r.check([this](Rig& g) {
                const std::string now = row(g, rowNumber);
                std::string a;
                for (int c = 1; c <= 80; ++c)
                    a += static_cast<char>(g.cell(rowNumber, c).attr);
                // Compared with the last look only, so a row that goes from A to B and back to A
                // is kept three times. A change of colour alone counts as a new look.
                if (seen.empty() || seen.back() != now || attrs.back() != a) {
                    seen.push_back(now);
                    attrs.push_back(a);
                }
            });
        }
    }
    bool showed(const std::string& piece, int column) const { return showedIn(piece, column, -1); }
    // The piece at the column, with the first character in attribute attr (-1: any).
    bool showedIn(const std::string& piece, int column, int attr) const
    {
        const auto at = static_cast<std::size_t>(column - 1);
        for (std::size_t k = 0; k < seen.size(); ++k)
            if (seen[k].compare(at, piece.size(), piece) == 0 &&
                (attr < 0 || static_cast<unsigned char>(attrs[k][at]) == attr))
                return true;
        return false;
    }
};

TEST(DrivesRig, StartUpWithDriveZeroPowered)
{
    Rig r;
    RowWatch messages{4, {}, {}};
    RowWatch marks{10, {}, {}};
    // The two watches take turns, and each call waits a tenth of a second itself: 60 passes cover
    // 12 seconds, with either row looked at every 0.2 seconds.
    for (int k = 0; k < 60; ++k) {
        messages.over(r, 0.1);
        marks.over(r, 0.1);
    }
    PlayerState s;
    std::string box;
    r.line("wait 10").check([&](Rig& g) {
        s = g.state();
        box = row(g, 15);
    });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(messages.showed("Speed Adjustment", 5));
    EXPECT_TRUE(messages.showed("Checking Drive", 5));
    // Eight drive numbers: the panel from column 60, drive 0 probed, then yellow.
    EXPECT_TRUE(marks.showedIn(cp(254) + " - - - - - - -", 62, 0x0A));
    EXPECT_TRUE(marks.showedIn(cp(254) + " - - - - - - -", 62, 0x0E));
    EXPECT_EQ(s.driveNumber, 0);
    EXPECT_EQ(s.driveMarks[0], 2);
    EXPECT_EQ(s.driveType, 7);
    EXPECT_NE(box.find("CDR3700"), std::string::npos);
    EXPECT_EQ(s.discStatus, 4);
    // Drive 0 is tried first and answers, so the search leaves no failed sync in the trace.
    EXPECT_EQ(countOf(r.trace(), "unanswered"), 0);
}

TEST(DrivesRig, OnlyDriveTwoPowered)
{
    Rig r({"--drives", "2", "--card-drives", "4"});
    RowWatch marks{10, {}, {}};
    marks.over(r, 8);
    PlayerState s;
    std::string box;
    r.line("wait 20").check([&](Rig& g) {
        s = g.state();
        box = text(g, 15, 4, 3);
    });
    EXPECT_EQ(r.run(), 0);
    // Four drive numbers: the panel from column 68. Drive 1 probed after 0, then 2 answers.
    EXPECT_TRUE(marks.showedIn(cp(254) + " - -", 72, 0x0A));
    // A drive number takes two columns from column 70 on: drive 1 is at 72 and drive 2 at 74.
    // Green (0x0A) is the drive being tried, yellow (0x0E) the one that answered.
    EXPECT_TRUE(marks.showedIn(cp(254) + " -", 74, 0x0E));
    EXPECT_TRUE(marks.showedIn("- - " + cp(254), 70, 0x07));
    EXPECT_EQ(s.driveNumber, 2);
    // Drives that were tried without an answer keep mark 0, unlike a powered drive that was
    // switched away from, which has 1.
    EXPECT_EQ(s.driveMarks[0], 0);
    EXPECT_EQ(s.driveMarks[1], 0);
    EXPECT_EQ(s.driveMarks[2], 2);
    EXPECT_EQ(box, " 2 ");
    EXPECT_EQ(s.discReady, 1);
    EXPECT_EQ(s.discStatus, 4);
    const std::string trace = r.trace();
    EXPECT_NE(trace.find("d0 sync unanswered"), std::string::npos);
    EXPECT_NE(trace.find("d1 sync unanswered"), std::string::npos);
    // The search ends at the first drive that answers, so drive 3 is never tried.
    EXPECT_EQ(trace.find("d3 sync"), std::string::npos);
    EXPECT_NE(trace.find("d2 sync"), std::string::npos);
}

TEST(DrivesRig, NoDrivePoweredAsksForPowerAndEndsOnEsc)
{
    struct Case {
        const char* cardDrives;
        int tries;  // two passes over the card's drive numbers
    };
    for (const Case c : {Case{"4", 8}, Case{"8", 16}}) {
        SCOPED_TRACE(c.cardDrives);
        Rig r({"--drives", "none", "--card-drives", c.cardDrives});
        RowWatch messages{4, {}, {}};
        // Allows 2.5 seconds for each try, 20 seconds for 8 tries and 40 for 16, so that both
        // passes are over and the prompt is up before Esc is typed.
        messages.over(r, c.tries * 2.5);
        int unanswered = 0;
        // Taken before Esc, to be compared with the count at the end of the run.
        r.check([&](Rig& g) { unanswered = countOf(g.trace(), "sync unanswered"); });
        // Esc: the sign-off screen takes the place of the main screen.
        std::string promptRow;
        std::string buttons;
        r.line("key Esc").line("wait 1").check([&](Rig& g) {
            promptRow = row(g, 4);
            buttons = row(g, 18);
        });
        r.line("wait 30");
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(messages.showed("Power ON Drive & Press Key", 5));
        EXPECT_EQ(promptRow.find("Power ON"), std::string::npos);
        // Row 18 is checked as well as the prompt row, to show that the whole main screen has gone
        // and not just the message.
        EXPECT_EQ(buttons.find(cp(223)), std::string::npos);
        EXPECT_EQ(unanswered, c.tries);
        // Nothing more was tried once Esc ended the program.
        EXPECT_EQ(countOf(r.trace(), "sync unanswered"), unanswered);
    }
}

// A lower case q counts as any other key and starts two more passes, 8 more tries on a card with 4
// numbers. Capital Q ends the program, so the total stays at 16.
TEST(DrivesRig, LowerCaseQAtThePromptSearchesAgain)
{
    Rig r({"--drives", "none", "--card-drives", "4"});
    int first = 0;
    int second = 0;
    r.line("wait 25").check([&](Rig& g) { first = countOf(g.trace(), "sync unanswered"); });
    r.line("key q").line("wait 25").check([&](Rig& g) { second = countOf(g.trace(), "sync unanswered"); });
    r.line("key Q").line("wait 10");
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(first, 8);
    EXPECT_EQ(second, 16);
    EXPECT_EQ(countOf(r.trace(), "sync unanswered"), 16);
}

TEST(DrivesRig, DriveKeySwitchesToAnotherPoweredDrive)
{
    Rig r({"--drives", "0,2", "--card-drives", "4"});
    PlayerState before;
    PlayerState after;
    std::string prompt;
    r.line("wait 15").check([&](Rig& g) { before = g.state(); });
    // The prompt is read half a second after D, before the digit is typed, because the dialog is
    // gone once a drive is chosen.
    r.line("key D").line("wait 0.5").check([&](Rig& g) { prompt = text(g, 23, 30, 14); });
    r.line("key 2").line("wait 25").check([&](Rig& g) { after = g.state(); });
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(before.driveNumber, 0);
    EXPECT_EQ(before.discStatus, 4);
    EXPECT_EQ(prompt, "Drive Number: ");
    EXPECT_EQ(after.driveNumber, 2);
    EXPECT_EQ(after.driveMarks[0], 1);
    EXPECT_EQ(after.driveMarks[2], 2);
    EXPECT_EQ(after.discReady, 1);
    EXPECT_EQ(after.discStatus, 4);
    EXPECT_NE(r.trace().find("d2 cmd E0"), std::string::npos);
}

// Two drives, each with its own disc: D and the number set up the other's.
TEST(DrivesRig, EachDriveHoldsItsOwnDiscAndTheDriveKeySwitchesBetweenThem)
{
    // The first --disc goes to drive 0 and the second to drive 1. Their track counts and lengths
    // differ, so data left over from the first disc would show after the switch.
    Rig r({"--drives", "0,1", "--disc", "0:20,0:30,0:40", "--disc", "1:00,2:00"});
    PlayerState before;
    PlayerState after;
    std::string length;
    r.line("wait 15").check([&](Rig& g) { before = g.state(); });
    r.line("key D").line("wait 0.5").line("key 1").line("wait 25").check([&](Rig& g) {
        after = g.state();
        length = text(g, 9, 46, 2);
    });
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(before.driveNumber, 0);
    EXPECT_EQ(before.lastTrack, 3);
    // The total is the tracks plus 2 seconds: 20 + 30 + 40 = 90 gives 92 here, and 60 + 120 = 180
    // gives 182 for the other disc.
    EXPECT_EQ(before.discTotalSeconds, 2 + 90);
    EXPECT_EQ(after.driveNumber, 1);
    EXPECT_EQ(after.discReady, 1);
    EXPECT_EQ(after.lastTrack, 2);
    EXPECT_EQ(after.discTotalSeconds, 2 + 180);
    // The total is held in two bytes, high byte first: 182 is 0 and 182.
    EXPECT_EQ(after.toc[16] * 256 + after.toc[17], 2 + 180) << "the table of contents of the second disc";
    EXPECT_EQ(after.discStatus, 4);
    EXPECT_EQ(length, " 2");
    EXPECT_NE(r.trace().find("d1 cmd 30 90 90 82"), std::string::npos);
    EXPECT_NE(r.trace().find("d1 cmd E0"), std::string::npos);
}

TEST(DrivesRig, DriveNumbersAboveThreeRefusedOnTypes3And4)
{
    struct Case {
        const char* type;
        bool refused;
    };
    for (const Case c : {Case{"3", true}, Case{"4", true}, Case{"7", false}}) {
        SCOPED_TRACE(c.type);
        // Drive 5 is powered and the card has 8 numbers, so the drive type is the only ground left
        // for refusing it.
        Rig r({"--drive-type", c.type, "--drives", "0,5", "--card-drives", "8"});
        int beepsBefore = 0;
        int beepsAfter = 0;
        std::string prompt;
        PlayerState s;
        // Beeps from the start-up are taken out by counting from here.
        r.line("wait 20").check([&](Rig& g) { beepsBefore = g.beeps(); });
        r.line("key D").line("wait 0.5").line("key 5").line("wait 1.5").check([&](Rig& g) {
            beepsAfter = g.beeps();
            prompt = text(g, 23, 30, 14);
        });
        // In the refused cases this Esc answers the repeated prompt. With type 7 the switch to
        // drive 5 is already under way, and it must still be the drive in use at the end.
        r.line("key Esc").line("wait 20").check([&](Rig& g) { s = g.state(); });
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(beepsAfter - beepsBefore, c.refused ? 1 : 0);
        if (c.refused) {
            // Asked again; the Esc then ends the dialog, not the program.
            EXPECT_EQ(prompt, "Drive Number: ");
            EXPECT_EQ(s.driveNumber, 0);
            EXPECT_EQ(s.driveBoxShown, 0);
        } else {
            EXPECT_EQ(s.driveNumber, 5);
        }
        // The waits add up to 42 seconds, so a run of more than 40 shows that Esc did not end the
        // program early.
        EXPECT_GT(r.seconds(), 40.0);
    }
}

TEST(DrivesRig, EjectShowsInsertDiscUntilADiscGoesIn)
{
    Rig r;
    RowWatch slot{14, {}, {}};
    PlayerState out;
    PlayerState in;
    r.line("wait 15").line("key E");
    // Watching starts right after E, so the message is caught whenever it comes up within the five
    // seconds.
    slot.over(r, 5);
    r.check([&](Rig& g) { out = g.state(); });
    // No key follows the insert: the player has to notice the disc and set it up by itself.
    r.line("wait 10").line("drive 0 insert").line("wait 25").check([&](Rig& g) { in = g.state(); });
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(slot.showedIn("INSERT  DISC", 9, 0x07));
    EXPECT_EQ(out.discReady, 0);
    EXPECT_EQ(out.noDisc, 64);
    EXPECT_NE(r.trace().find("cmd 30 80"), std::string::npos);
    EXPECT_EQ(in.discReady, 1);
    EXPECT_EQ(in.discStatus, 4);
}

// E ejects; E again pushes the tray back in with the disc, which the player
// then sets up and plays, as it does a disc put in.
TEST(DrivesRig, EjectTwiceReloadsAndPlayResumes)
{
    Rig r({"--disc", "0:20,0:30,0:40"});
    PlayerState out;
    PlayerState in;
    std::string trace;
    r.line("wait 15").line("key E").line("wait 5").check([&](Rig& g) {
        out = g.state();
        trace = g.trace();
    });
    r.line("key E").line("wait 30").check([&](Rig& g) { in = g.state(); });
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(out.discReady, 0);
    EXPECT_EQ(out.noDisc, 64);
    EXPECT_EQ(countOf(trace, "cmd 30 80"), 1);
    // Cutting off the trace as it stood after the first E leaves what the second E caused.
    const std::string after = r.trace().substr(trace.size());
    // An ASSERT, because the searches below start at the place of this command.
    ASSERT_EQ(countOf(after, "cmd 30 80"), 1) << "the second E ejects again";
    const std::size_t reload = after.find("cmd 30 80");
    EXPECT_NE(after.find("cmd 60 -> 20", reload), std::string::npos) << "the disc spins up";
    // Each search starts where the last one hit, which checks the order too: tray command, A9,
    // then E0.
    const std::size_t lock = after.find("cmd A9", reload);
    ASSERT_NE(lock, std::string::npos) << "set up again";
    EXPECT_NE(after.find("cmd E0", lock), std::string::npos) << "and played";
    EXPECT_EQ(in.discReady, 1);
    EXPECT_EQ(in.discStatus, 4);
    EXPECT_EQ(in.lastTrack, 3);
}

// A disc changed by hand in a drive the player has unlocked: the old disc is
// seen going (INSERT DISC, the set-up cleared) before the new one comes and
// is set up, as after an eject and an insert, so the page, the play range
// and the track keys are the new disc's.
TEST(DrivesRig, ADiscSwappedByHandGoesOutBeforeTheNewOneIsSetUp)
{
    Rig r;
    RowWatch slot{14, {}, {}};
    PlayerState gone;
    PlayerState in;
    std::string page;
    std::size_t beforeSkip = 0;
    r.line("wait 10").line("key U").line("wait 1").line("drive 0 insert 3:00,2:00");
    slot.over(r, 5);
    r.check([&](Rig& g) { gone = g.state(); });
    r.line("wait 25").check([&](Rig& g) {
        in = g.state();
        page = g.screenText();
        beforeSkip = g.trace().size();
    });
    r.line("key F9").line("wait 5");
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(slot.showedIn("INSERT  DISC", 9, 0x07));
    EXPECT_EQ(gone.discReady, 0) << "the old disc's set-up is cleared";
    EXPECT_EQ(gone.noDisc, 64);

    const std::string trace = r.trace();
    const std::size_t insert = trace.find("drive 0 insert 3:00,2:00\n");
    ASSERT_NE(insert, std::string::npos);
    const std::size_t out = trace.find("drive 0 disc out\n", insert);
    const std::size_t empty = trace.find("cmd 60 -> 40", insert);
    const std::size_t back = trace.find("drive 0 disc in\n", insert);
    ASSERT_NE(out, std::string::npos);
    ASSERT_NE(empty, std::string::npos) << "the drive reports no disc";
    ASSERT_NE(back, std::string::npos);
    EXPECT_LT(out, empty);
    EXPECT_LT(empty, back);
    EXPECT_GE(timeOf(trace, "drive 0 disc in", insert) - timeOf(trace, "drive 0 disc out", insert), 5.0);
    EXPECT_NE(trace.find("cmd 60 -> 20", back), std::string::npos) << "the new disc spins up";
    const std::size_t lock = trace.find("cmd A9", back);
    ASSERT_NE(lock, std::string::npos) << "set up again";
    // The whole new disc, to its lead-out at 5:02 (the pre-gap, 3:00 and 2:00).
    EXPECT_NE(trace.find("cmd E0 00 00 00 05 02 00", lock), std::string::npos);
    EXPECT_EQ(trace.find("cmd E0 00 00 00 51", lock), std::string::npos) << "no range of the old disc";

    EXPECT_EQ(in.discReady, 1);
    EXPECT_EQ(in.lastTrack, 2);
    EXPECT_EQ(in.discMinutes, 5);
    EXPECT_EQ(in.discSeconds, 2);
    EXPECT_NE(page.find(" 2 Tracks"), std::string::npos) << page;
    EXPECT_NE(page.find(" 5 Minutes"), std::string::npos) << page;
    // F9 from track 1 plays track 2 to the last track, 2.
    EXPECT_NE(trace.find("cmd E8 02 02", beforeSkip), std::string::npos) << trace.substr(beforeSkip, 2000);
}

// A drive locked with a disc in it takes no other: the trace says the
// insert was refused, and the disc plays on.
TEST(DrivesRig, AnInsertIntoALockedDriveIsRefusedAndTracedSo)
{
    Rig r;
    PlayerState s;
    r.line("wait 10").line("drive 0 insert 3:00,2:00").line("wait 10").check([&](Rig& g) { s = g.state(); });
    EXPECT_EQ(r.run(), 0);
    const std::string trace = r.trace();
    EXPECT_NE(trace.find("drive 0 insert 3:00,2:00 refused\n"), std::string::npos);
    EXPECT_EQ(trace.find("disc out"), std::string::npos);
    EXPECT_EQ(s.discReady, 1);
    EXPECT_EQ(s.lastTrack, 12);
    EXPECT_EQ(s.discStatus, 4);
}

// Every one-second wait lasts 19 ticks of the PC's clock, as on the PC, also
// one begun in the tick in which the wait before it ended: without a disc a
// pass of the disc-state loop (two waits) is 38 ticks, and a disc's settle
// (eight waits, from the not-ready status to the next) 152.
TEST(DrivesRig, EveryOneSecondWaitOfTheDiscStateLoopIsNineteenTicks)
{
    constexpr double tick = 65536.0 / 1193182.0;
    Rig r({"--no-disc"});
    std::vector<double> shown;  // when INSERT DISC comes on the page
    bool was = false;
    for (int k = 0; k < 2000; ++k) {
        r.line("wait 0.01").check([&](Rig& g) {
            const bool is = text(g, 14, 9, 12) == "INSERT  DISC";
            if (is && !was)
                shown.push_back(g.seconds());
            was = is;
        });
    }
    r.line("drive 0 insert 0:30,0:40").line("wait 15");
    EXPECT_EQ(r.run(), 0);
    const std::string trace = r.trace();
    const std::vector<double> empty = timesOf(trace, "cmd 60 -> 40");
    ASSERT_GE(empty.size(), 8U);
    for (std::size_t k = 1; k < empty.size(); ++k)
        EXPECT_NEAR(empty[k] - empty[k - 1], 38 * tick, 0.002) << "pass " << k;
    ASSERT_GE(shown.size(), 6U);
    for (std::size_t k = 1; k < shown.size(); ++k)
        EXPECT_NEAR(shown[k] - shown[k - 1], 38 * tick, 0.011) << "INSERT DISC " << k;
    const std::size_t spinning = trace.find("cmd 60 -> 20");
    ASSERT_NE(spinning, std::string::npos);
    const double settled = timeOf(trace, "cmd 60", spinning + 1);
    EXPECT_NEAR(settled - timeOf(trace, "cmd 60 -> 20"), 152 * tick, 0.002);
}

TEST(DrivesRig, DiscErrorCostsAResetThenTheDisc)
{
    Rig r;
    RowWatch field{23, {}, {}};
    r.line("wait 15").line("drive 0 fault bad-disc");
    field.over(r, 40);
    PlayerState s;
    r.check([&](Rig& g) { s = g.state(); });
    EXPECT_EQ(r.run(), 0);
    const std::string trace = r.trace();
    // The trace also holds the script's own fault line. Searching from there leaves out resets
    // sent during the start-up.
    const auto fault = trace.find("drive 0 fault bad-disc");
    ASSERT_NE(fault, std::string::npos);
    const auto reset = trace.find("cmd 00", fault);
    const auto eject = trace.find("cmd 30 80", fault);
    ASSERT_NE(reset, std::string::npos);
    ASSERT_NE(eject, std::string::npos);
    // The reset is the first remedy; the disc is put out only when that has not helped. Exactly
    // one reset may be sent after the fault.
    EXPECT_LT(reset, eject);
    EXPECT_EQ(countOf(trace.substr(fault), "cmd 00"), 1);
    EXPECT_TRUE(field.showed(" Bad Disc? Dirty?", 30));
    // At least one beep is asked for, not an exact number, since the count covers the whole run.
    EXPECT_GE(r.beeps(), 1);
    EXPECT_EQ(s.noDisc, 64);
}

TEST(DrivesRig, LaserCheckVerdicts)
{
    struct Case {
        const char* fault;  // "" for none
        std::string verdict;
        int column;
    };
    // The number in the fault comes back in the verdict. A laser that stopped in 5 checks still
    // gets the OK; for 80 of 80 just the start of the message is compared.
    const Case cases[] = {
        {"", "OK", 5},
        {"laser-low 3", "Level low 3 times.  Use Cleaning Disc!", 5},
        {"laser-stopped 5", "Stopped during 5 checks.  OK", 5},
        {"laser-stopped 80", "Stopped during 80 checks.  ", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Rig r;
        r.line("wait 15");
        if (*c.fault)
            r.line(std::string("drive 0 fault ") + c.fault);
        r.line("key O");
        RowWatch messages{4, {}, {}};
        messages.over(r, 10);
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(messages.showed(c.verdict, c.column));
        // The check always takes 80 readings, and a low level or a stopped laser does not cut it
        // short.
        EXPECT_EQ(countOf(r.trace(), "cmd 73"), 80);
    }
}

TEST(DrivesRig, IdentityShowsTypeRevisionAndText)
{
    Rig r({"--drive-type", "5", "--drive-revision", "2"});
    r.line("wait 15").line("key I");
    RowWatch messages{4, {}, {}};
    messages.over(r, 3);
    PlayerState s;
    r.check([&](Rig& g) { s = g.state(); });
    EXPECT_EQ(r.run(), 0);
    std::string ident;
    // The player keeps the block from index 1 to 52, while the fake drive of the unit tests counts
    // from 0.
    for (int k = 1; k <= 52; ++k)
        ident += static_cast<char>(s.ident[k]);
    // The first 20 characters are enough to show that the block follows the type and revision.
    EXPECT_TRUE(messages.showed("Type: 5  Rev: 2  " + ident.substr(0, 20), 3));
}

TEST(DrivesRig, AcceptKeyLoadsADiscOnTheCdr1503s)
{
    // On this drive a disc put in waits outside until F1 (then "A") takes it.
    Rig r({"--drive-type", "3"});
    PlayerState s;
    r.line("wait 15").line("key E").line("wait 5").line("drive 0 insert").line("wait 5");
    // Starts at -1, so that the 0 expected below can only come from the check having run.
    int loadsBefore = -1;
    r.check([&](Rig& g) { loadsBefore = countOf(g.trace(), "cmd 30 81"); });
    r.line("key F1").line("wait 25").check([&](Rig& g) { s = g.state(); });
    EXPECT_EQ(r.run(), 0);
    // Five seconds after the insert no load command may have gone out; F1 then causes exactly one.
    EXPECT_EQ(loadsBefore, 0);
    EXPECT_EQ(countOf(r.trace(), "cmd 30 81"), 1);
    EXPECT_EQ(s.discReady, 1);
    EXPECT_EQ(s.discStatus, 4);
}

// The rules that follow the drive type elsewhere in the player, seen from the drive.
TEST(DrivesRig, TypeRules)
{
    struct Case {
        const char* type;
        // True for types 6 and 12: command 11 must then appear during the start, and for the other
        // types it must not.
        bool leadInSearch;      // no last track in the table of contents
        const char* firstPlay;  // the whole-disc play command that starts the disc
        // Type 5 differs from the others listed: its play command has 01 as third byte and is sent
        // twice.
        int firstPlays;         // how often it is sent at the start
        const char* channel;    // what "L" sends while the disc plays
    };
    const Case cases[] = {
        {"3", false, "cmd E0 00 00 00", 1, "cmd E1 "},
        {"4", false, "cmd E0 00 00 00", 1, "cmd D1"},
        {"5", false, "cmd E0 00 01 00", 2, "cmd D1"},
        {"6", true, "cmd E0 00 00 00", 1, "cmd D1"},
        {"7", false, "cmd E0 00 00 00", 1, "cmd D1"},
        {"9", false, "cmd E0 00 00 00", 1, "cmd D1"},
        {"12", true, "cmd E0 00 00 00", 1, "cmd D1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Rig r({"--drive-type", c.type});
        std::string start;
        // The trace up to here is the start-up; whatever comes after its length belongs to the L
        // key.
        r.line("wait 25").check([&](Rig& g) { start = g.trace(); });
        r.line("key L").line("wait 3");
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(start.find("cmd 11") != std::string::npos, c.leadInSearch);
        // For the lead-in types the play command is not checked, so their firstPlay and firstPlays
        // have no effect.
        if (!c.leadInSearch) {
            EXPECT_EQ(countOf(start, c.firstPlay), c.firstPlays);
        }
        // Type 3 has to send E1 for L and the others D1, once per key press.
        EXPECT_EQ(countOf(r.trace().substr(start.size()), c.channel), 1);
    }
}

// Random answers from the drive, through the search, the disc-state loop,
// the dialog, the identity and the laser check: the player keeps going.
TEST(DrivesRig, NoiseFromTheDriveBreaksNothing)
{
    // 0 and 15 are the ends of the four-bit type range; the others are types with different rules
    // in between.
    for (const char* type : {"0", "3", "6", "9", "15"}) {
        SCOPED_TRACE(type);
        Rig r({"--drive-type", type, "--drives", "0,1"});
        bool reached = false;
        // The keys open the identity, the laser check, the dialog and the eject while the answers
        // are random. The noise then stops, and 30 seconds follow in which the player must still
        // be running.
        r.lines("drive 0 fault noise\nwait 9\nkey I\nwait 5\nkey O\nwait 5\nkey D\nwait 2\nkey 1\n"
                "wait 3\nkey E\nwait 3\ndrive 0 fault none\nwait 30\n");
        // This check comes last in the script, so the flag shows that the program was still there
        // after all the keys; the return value alone would not tell.
        r.check([&](Rig&) { reached = true; });
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(reached);
    }
}

}  // namespace
}  // namespace zemo
