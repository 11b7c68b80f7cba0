// Drive type and revision from the identity block, the identity display and
// the drive selection dialog.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/disc.h"
#include "support/fake_drive.h"

namespace zemo {
namespace {

using test::FakeDrive;
using test::WatchedPlayer;

// The key queue holds strings, so Esc is kept as a one-character string that can stand in a key
// list beside "d" or "5".
const std::string esc(1, '\x1b');

// SetUp reaches only the fixture's own player. DialogCases builds a separate rig for each case and
// has to set its colors again there.
struct DriveTypeTest : test::DriveTest<WatchedPlayer> {
    void SetUp() override
    {
        s.inkColor = 15;
        s.paperColor = 1;
        s.paperPalette = 17;
        s.digitColor = 15;
        s.noticeText = "notice";
    }
};

TEST_F(DriveTypeTest, TypeAndRevisionFromTheLastIdentityByte)
{
    struct Case {
        int byte52;
        int type;
        int revision;
    };
    // The high four bits give the type and the low four the revision: 0x52 is type 5, revision 2.
    // 0xFF gives 15 and 15, so neither half is held to a decimal digit.
    for (const Case c : {Case{0x52, 5, 2}, Case{0x30, 3, 0}, Case{0x07, 0, 7}, Case{0xFF, 15, 15}, Case{0x61, 6, 1}}) {
        drive.ident[51] = c.byte52;
        identifyDriveType(t.p);
        EXPECT_EQ(s.driveType, c.type) << c.byte52;
        EXPECT_EQ(s.driveRevision, c.revision) << c.byte52;
    }
    drive.flush();
    EXPECT_TRUE(drive.took({0x30, 0x90, 0x90, 0x85}));
}

TEST_F(DriveTypeTest, IdentityShowsTypeRevisionAndTheBlockAsItStands)
{
    const std::string ident = "HITACHI CDR-3600 1.00 ZEMOTRA IDENT TEXT 1993 ABCDE";
    ASSERT_EQ(ident.size(), 51u);
    // The text fills indexes 0 to 50. The 52nd byte, at index 51, is left for the type and
    // revision; 5 and 2 make 0x52, the letter R that ends the expected row.
    for (std::size_t k = 0; k < 51; ++k)
        drive.ident[k] = static_cast<unsigned char>(ident[k]);
    drive.setIdentType(5, 2);
    identifyDriveType(t.p);
    // A later change in the drive does not show: the block is not read again.
    drive.ident[0] = 'X';
    const auto commandsBefore = drive.commands.size();

    std::string row4;
    int sleptFor = 0;
    int attr = 0;
    // The row is captured during the wait because showIdentity has blanked it again by the time it
    // returns.
    t.clock.onSleep = [&](int n) {
        sleptFor = n;
        row4 = t.row(4);
        attr = t.at(4, 3).attr;
    };
    showIdentity(t.p);
    drive.flush();
    EXPECT_EQ(drive.commands.size(), commandsBefore);
    EXPECT_EQ(sleptFor, 4);
    const std::string expected = "Type: 5  Rev: 2  " + ident + "R";
    EXPECT_EQ(row4.substr(2, expected.size()), expected);
    EXPECT_EQ(attr, 0x07);
    // Taken down after the wait.
    EXPECT_EQ(t.row(4), std::string(80, ' '));
}

TEST_F(DriveTypeTest, IdentityControlBytesArePrintedAsTheyAre)
{
    // The first three bytes become 1, 2 and 3, the rest spaces. The last byte, 0x20, reads as type
    // 2, revision 0, so both numbers still print as one digit.
    for (int k = 0; k < 52; ++k)
        drive.ident[static_cast<std::size_t>(k)] = k < 3 ? 1 + k : 0x20;
    identifyDriveType(t.p);
    std::string row4;
    t.clock.onSleep = [&](int) { row4 = t.row(4); };
    showIdentity(t.p);
    // The block starts at index 19: two columns of margin, then the 17 characters of the type and
    // revision text.
    EXPECT_EQ(row4.substr(19, 3), std::string("\x01\x02\x03"));
}

// The dialog on a card whose drives 0 to 3 (or 0 to 7) can be chosen.
struct DialogCase {
    const char* what;
    std::vector<std::string> keys;
    int driveType;
    int highest;
    std::vector<int> powered;
    int driveNumber;   // after the dialog
    int keyCode;       // after the dialog
    bool boxShown;     // the drive box after the dialog
    int beeps;
    bool searched;     // a new drive was searched for
};

TEST_F(DriveTypeTest, DialogCases)
{
    // An accepted digit leaves its character code, 48 for "0" and 53 for "5". Esc and 9 leave 122,
    // d and s leave 27. A digit above the highest number is passed over silently, while 4-7
    // refused for the drive type beeps once.
    const DialogCase cases[] = {
        {"the drive in use: nothing changes", {"0"}, 7, 3, {0}, 0, 48, true, 0, false},
        {"Esc: panel cleared, box erased", {esc}, 7, 3, {0}, 0, 122, false, 0, false},
        {"9 is no drive digit: as Esc", {"9"}, 7, 3, {0}, 0, 122, false, 0, false},
        {"d keeps panel and box", {"d"}, 7, 3, {0}, 0, 27, true, 0, false},
        {"s keeps the box", {"s"}, 7, 3, {0}, 0, 27, true, 0, false},
        {"another drive", {"2"}, 7, 3, {0, 2}, 2, 50, true, 0, true},
        {"above the highest number asks again", {"5", "1"}, 7, 3, {0, 1}, 1, 49, true, 0, true},
        {"4-7 refused on a CDR1503S", {"5", "1"}, 3, 7, {0, 1, 5}, 1, 49, true, 1, true},
        {"4-7 refused on a CDR3500", {"4", esc}, 4, 7, {0, 4}, 0, 122, false, 1, false},
        {"4-7 allowed on the others", {"5"}, 7, 7, {0, 5}, 5, 53, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps beeps, commands, marks and unread keys from carrying over
        // into the next.
        test::OnFakeDrive<WatchedPlayer> rig;
        WatchedPlayer& fresh = rig.t;
        FakeDrive& d = rig.drive;
        PlayerState& st = fresh.p.s;
        st.inkColor = 15;
        st.paperColor = 1;
        // Starts at 1 so that a search shows as a drop to 0 and its absence as no change.
        st.discReady = 1;
        st.highestDriveNumber = c.highest;
        st.driveType = c.driveType;
        d.powered = {c.powered.begin(), c.powered.end()};
        d.setIdentType(c.driveType, 0);
        st.driveMarks[0] = 2;
        for (const auto& k : c.keys)
            fresh.keys.queue.push_back(k);

        selectDriveDialog(fresh.p);
        d.flush();
        EXPECT_EQ(st.driveNumber, c.driveNumber);
        EXPECT_EQ(st.keyCode, c.keyCode);
        EXPECT_EQ(st.driveBoxShown, c.boxShown ? 1 : 0);
        EXPECT_EQ(fresh.speaker.beeps, c.beeps);
        EXPECT_EQ(d.count(0x30) > 0, c.searched);
        EXPECT_EQ(st.discReady, c.searched ? 0 : 1);
        // An empty queue proves that the dialog asked again after a refused digit and took the
        // second key.
        EXPECT_TRUE(fresh.keys.queue.empty());
        if (c.searched) {
            // Mark 2 moves from drive 0 to the chosen drive, and drive 0 falls back to 1.
            EXPECT_EQ(st.driveMarks[0], 1);
            EXPECT_EQ(st.driveMarks[c.driveNumber], 2);
            EXPECT_EQ(st.markerColor, 2);
        }
    }
}

TEST_F(DriveTypeTest, DialogReleasesAPauseFirst)
{
    s.highestDriveNumber = 3;
    s.paused = 1;
    t.keys.answers = {esc};
    std::vector<int> before;
    // The commands are copied while the dialog is asking for its key; a look after it returned
    // could not tell whether the play came before the prompt. The flush comes first so that
    // pending commands are counted.
    t.keys.onAnswer = [&] {
        drive.flush();
        before = drive.actions();
    };
    selectDriveDialog(t.p);
    EXPECT_EQ(s.paused, 0);
    // The held position plays on before the prompt is shown.
    EXPECT_NE(std::find(before.begin(), before.end(), 0xE0), before.end());
}

TEST_F(DriveTypeTest, EscInTheDialogDoesNotEndTheProgram)
{
    s.highestDriveNumber = 3;
    // The d key opens the dialog through the ordinary key handler, and the queued Esc then answers
    // the dialog. The code 122 is the one the dialog leaves for Esc.
    s.key = "d";
    t.keys.queue = {esc};
    EXPECT_NO_THROW(handleDiscKeys(t.p));
    EXPECT_EQ(s.key, "");
    EXPECT_EQ(s.keyCode, 122);
}

}  // namespace
}  // namespace zemo
