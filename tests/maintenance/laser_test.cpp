// The laser check: the 80-step bar, the two counts and every verdict, row 4
// being looked at during each of the check's waits.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_drive.h"
#include "maintenance/maintenance.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::WatchedPlayer;

// The tests count laser checks by finding this byte in the fake drive's command log.
constexpr int cmdLaser = 0x73;

// One fixture object lives through a whole test, so a test that runs several cases has to reset
// seen, the beeps and the command log itself.
struct LaserTest : test::DriveTest<WatchedPlayer> {
    // Row 4 and the length of every sleep, in order.
    std::vector<std::pair<int, std::string>> seen;

    void SetUp() override
    {
        // Disc status 4 with drive type 7 lets the check run; the refusal test overwrites both.
        s.inkColor = 15;
        s.paperColor = 1;
        s.driveType = 7;
        s.discStatus = 4;
        // Row 4 is copied at the moment of each sleep, because the check leaves the row blank when
        // it returns and the texts could not be read afterwards.
        t.clock.onSleep = [this](int n) { seen.emplace_back(n, t.row(4)); };
    }

    // Answers k (1-based, in the order sent) set to value.
    static std::vector<int> answers(int count, int value, int rest = 0)
    {
        // The list is 80 long, one answer for each step of the bar. The loop writes without a
        // bounds check, so count must stay within 0 to 80.
        std::vector<int> v(80, rest);
        for (int k = 0; k < count; ++k)
            v[static_cast<std::size_t>(k)] = value;
        return v;
    }
};

// The row as it should read: blanks with text from column 5.
std::string messageRow(const std::string& text) { return "    " + text + std::string(76 - text.size(), ' '); }

// The two trailing blanks are part of the text: OK is appended directly after them.
std::string stoppedText(int n) { return "Stopped during " + std::to_string(n) + " checks.  "; }
std::string lowText(int n) { return "Level low " + std::to_string(n) + " times.  Use Cleaning Disc!"; }

struct VerdictCase {
    const char* what;
    std::vector<int> answers;
    std::vector<std::pair<int, std::string>> rows;  // row 4 at each sleep after the bar's
    int beeps;
};

TEST_F(LaserTest, Verdicts)
{
    std::vector<int> oneLow = answers(0, 0);
    oneLow[40] = 1;
    std::vector<int> mixed = answers(12, 1);
    // Answers 0 to 11 are low and these two later ones are stopped, so the case expects 2 stopped
    // and 12 low.
    mixed[50] = 255;
    mixed[79] = 255;
    // The stopped count is shown before the low one, and a low level adds one beep and a wait of 2
    // before the last wait of 3. With no low answer, OK still appears at 78 stopped and is gone at
    // 79.
    const VerdictCase cases[] = {
        {"all normal", answers(0, 0), {{3, messageRow("OK")}}, 0},
        {"one low", oneLow, {{2, messageRow(lowText(1))}, {3, messageRow(lowText(1))}}, 1},
        {"five stopped", answers(5, 255),
         {{3, messageRow(stoppedText(5))}, {3, messageRow(stoppedText(5) + "OK")}}, 0},
        {"78 stopped still OK", answers(78, 255),
         {{3, messageRow(stoppedText(78))}, {3, messageRow(stoppedText(78) + "OK")}}, 0},
        {"79 stopped, no OK", answers(79, 255),
         {{3, messageRow(stoppedText(79))}, {3, messageRow(stoppedText(79))}}, 0},
        {"all stopped", answers(80, 255),
         {{3, messageRow(stoppedText(80))}, {3, messageRow(stoppedText(80))}}, 0},
        {"twelve low", answers(12, 1), {{2, messageRow(lowText(12))}, {3, messageRow(lowText(12))}}, 1},
        {"low and stopped", mixed,
         {{3, messageRow(stoppedText(2))}, {2, messageRow(lowText(12))}, {3, messageRow(lowText(12))}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        t.speaker.beeps = 0;
        drive.commands.clear();
        drive.laserAnswers.assign(c.answers.begin(), c.answers.end());
        laserCheck(t.p);
        drive.flush();
        EXPECT_EQ(drive.count(cmdLaser), 80);
        // The extra entry is the bar's own sleep. The size is asserted because the loop below
        // indexes seen by the expected rows and could run past its end.
        ASSERT_EQ(seen.size(), c.rows.size() + 1);
        EXPECT_EQ(seen[0].first, 1);
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(seen[k + 1].first, c.rows[k].first) << k;
            EXPECT_EQ(seen[k + 1].second, c.rows[k].second) << k;
        }
        EXPECT_EQ(t.speaker.beeps, c.beeps);
        EXPECT_EQ(t.row(4), std::string(80, ' '));
    }
}

TEST_F(LaserTest, BarGrowsFromTheRightEdge)
{
    // The first answer lands in column 80, the last in column 1.
    std::vector<int> v = answers(0, 0);
    // The marks fix the direction of growth: index 0 belongs in column 80, index 10 in column 70
    // and index 79 in column 1.
    v[0] = 1;
    v[79] = 255;
    v[10] = 1;
    drive.laserAnswers.assign(v.begin(), v.end());
    laserCheck(t.p);
    ASSERT_FALSE(seen.empty());
    const std::string& bar = seen[0].second;
    for (int column = 1; column <= 80; ++column) {
        const int answer = v[static_cast<std::size_t>(80 - column)];
        const int glyph = answer == 1 ? 15 : answer == 255 ? 22 : 196;
        // The cast matters for glyph 196, which a signed char would hand back as -60.
        EXPECT_EQ(static_cast<unsigned char>(bar[static_cast<std::size_t>(column - 1)]), glyph) << column;
    }
}

TEST_F(LaserTest, RefusedOutsidePlayAndOnOlderDrives)
{
    struct Case {
        int status;
        int type;
        int beeps;
        int checks;
    };
    // Status 4 or 8 with type 5 or 15 runs all 80 checks. A wrong status is refused silently, even
    // 12 with the old type 2, so status is judged before type; a type below 5 on a good status
    // beeps once.
    for (const Case c : {Case{4, 5, 0, 80}, Case{8, 15, 0, 80}, Case{0, 7, 0, 0}, Case{64, 7, 0, 0},
                         Case{12, 2, 0, 0}, Case{4, 4, 1, 0}, Case{8, 3, 1, 0}, Case{4, 0, 1, 0}}) {
        drive.commands.clear();
        t.speaker.beeps = 0;
        s.discStatus = c.status;
        s.driveType = c.type;
        laserCheck(t.p);
        drive.flush();
        EXPECT_EQ(drive.count(cmdLaser), c.checks) << c.status << " " << c.type;
        EXPECT_EQ(t.speaker.beeps, c.beeps) << c.status << " " << c.type;
    }
}

}  // namespace
}  // namespace zemo
