#include <array>
#include <string_view>

#include "screen/screen.h"

namespace zemo {

namespace {

// The credit line, built up over a run: "Music from a bus drive!"
static constexpr std::array<std::string_view, 3> creditPieces{"Music from a ", "bus", " drive!"};
static_assert(creditPieces.size() == 3);

// Rows 1 to 23 of the key list on page 1.
static constexpr std::array<std::string_view, 23> helpRows{
    "  Keys       Operating Functions",
    "",
    "  F1  E A    Eject/Accept disc",
    "  F2         Exit/Stop",
    "  F3   P     Play in active mode - Section repeat, etc.",
    "  F4  F9     Track skip reverse/forward",
    "  F5  F8     Minute skip",
    "  F6  F7     10 second skip",
    "  F10  L     Channel select (left/right/stereo)",
    "  F11  B     Begin mark for track/section repeat",
    "  F12  F     Finish mark",
    "  1-9  N     Numbered track play by Start/End numbers",
    "  CURSOR     Slidecue play with Cursor left/right/up/down",
    "  SPACEBAR   Pause/release",
    "    /        Shuffleplay",
    "    D        Drive options: 0-3/Show/Drives/Esc",
    "    Q        Quit - exit to DOS or OS/2 with drive locked",
    "  C   W      Cue to track begin/pause  Walk through tracks",
    "  G   Y      Display: Get elapsed track time/Yet time",
    "  R   S      Repeat: track/time/normal Section repeat on/normal",
    "  M   T      Manage Que/Toggle Que on/off",
    "  U I O      Unlock/Identify/Operation check of Laser",
    "  Z X V      Paper color (EGA/VGA) shift/Paper-Ink (0-63) default + Version",
};
static_assert(helpRows.size() == 23);

// Row 24, placed without a line end so that the page never scrolls.
constexpr std::string_view helpLastRow = "Set startup Address/Drive/Paper/Ink: SET ZEMO=300 D0 P42 I63";

}  // namespace

std::string_view creditPiece(int piece)
{
    if (piece < 1 || piece > static_cast<int>(creditPieces.size()))
        return {};
    return creditPieces[static_cast<std::size_t>(piece - 1)];
}

void drawHelpPage(Player& p)
{
    p.screen.locate(1, 1);
    for (const auto row : helpRows)
        p.screen.print(row, true);
    p.screen.locate(24, 14);
    p.screen.print(helpLastRow);
}

void showHelpPage(Player& p)
{
    // Page 0 stays the page written to; only the view changes.
    p.screen.setPages(0, 1);
    p.clock.sleep(20);
    p.screen.setPages(0, 0);
}

void toggleTitle(Player& p)
{
    auto& sc = p.screen;
    auto& s = p.s;
    sc.setColor(7, 0);
    sc.locate(4, 5);
    s.titleHidden = s.titleHidden == 0 ? 1 : 0;
    if (s.creditText.size() > 17)
        sc.print(s.creditText, true);
    else
        sc.print("The Quellarbostrine");
    p.clock.sleep(1);
    clearMessageRow(p);
    sc.setColor(s.inkColor, s.paperColor);
    if (s.titleHidden == 0) {
        sc.locate(2, 5);
        sc.print(s.titleText);
    } else {
        // Columns 37-41 keep the end of the product name.
        sc.locate(2, 5);
        sc.print(cp(' ', 32));
        sc.locate(2, 42);
        sc.print(cp(' ', 37));
    }
    // A key pressed during the display is swallowed and dims the digits.
    if (!p.keys.poll().empty()) {
        s.inkPalette = 0;
        s.digitColor = 7;
    }
}

}  // namespace zemo
