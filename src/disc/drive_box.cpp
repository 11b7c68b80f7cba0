#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "disc/disc.h"

namespace zemo {

namespace {

constexpr int boxTop = 13;
constexpr int boxLeft = 3;
constexpr int slotRow = 14;
constexpr int labelRow = 15;
constexpr int slotMarkColumn = 20;  // the dash beside the slot on the wide boxes

constexpr int black = 0;
constexpr int brown = 6;
constexpr int grey = 7;
constexpr int lightGreen = 10;
constexpr int red = 4;
constexpr int green = 2;

constexpr int upperHalf = 223;
constexpr int lowerHalf = 220;
constexpr int dot = 249;
constexpr int line = 196;
constexpr int doubleLine = 205;

// Types 3 and 6 have the wide box with the dash-style labels.
bool wideBox(int type) { return type == 3 || type == 6; }

// Model texts of the dotted labels, types 4 to 9 (6 has the wide box).
constexpr std::array<std::string_view, 6> dottedModels{
    "3500 ",  // 4
    "3600 ",  // 5
    "",       // 6: wide box, own label
    "3700 ",  // 7
    "101A ",  // 8
    "6700 ",  // 9
};
static_assert(dottedModels.size() == 9 - 4 + 1);

void putAt(Player& p, int row, int column, std::string_view text, bool endLine = false)
{
    p.screen.locate(row, column);
    p.screen.print(text, endLine);
}

// The dash-style label of the wide box (types 3 and 6).
void drawWideLabel(Player& p, int type)
{
    p.screen.setColor(brown);
    putAt(p, slotRow, 26, cp(upperHalf, 2));
    p.screen.setColor(black);
    putAt(p, labelRow, 27, "-");
    putAt(p, labelRow, 9, type == 3 ? "CDR1503S - -" : "CDR1700S - -");
    // A later CDR1700S names itself over the first label, one column further left.
    if (type == 6 && p.s.driveRevision > 1)
        putAt(p, labelRow, 8, "CDR1700SA");
    // Right after the model: the light-green dash the activity mark uses.
    p.screen.setColor(lightGreen);
    p.screen.print(" -");
}

// The dotted label: a light-green dot (the activity mark), then the model.
void drawDottedLabel(Player& p, std::string_view model)
{
    p.screen.setColor(lightGreen);
    putAt(p, labelRow, 7, cp(dot));
    p.screen.setColor(black);
    p.screen.print("  ");
    p.screen.print(model);
    p.screen.print(cp(dot) + " " + cp(line) + " " + cp(line));
}

void drawModelLabel(Player& p)
{
    const int type = p.s.driveType;
    if (wideBox(type))
        drawWideLabel(p, type);
    else if (type >= 4 && type <= 9)
        drawDottedLabel(p, "CDR" + std::string(dottedModels[static_cast<std::size_t>(type - 4)]) + "   ");
    else if (type >= 10 && type <= 15)
        drawDottedLabel(p, "  Hitachi  ");
    // Types 0 to 2 carry no label.
}

}  // namespace

void drawDriveBox(Player& p)
{
    PlayerState& s = p.s;
    s.driveBoxRow = boxTop;
    s.driveBoxColumn = boxLeft;
    // While no disc is set up the box is always drawn afresh.
    if (s.discReady == 0)
        eraseDriveBox(p);
    s.slotColumn = 6;
    if (wideBox(s.driveType)) {
        s.driveBoxWidth = 27;
        s.slotWidth = 18;
    } else {
        s.driveBoxWidth = 26;
        s.slotWidth = 21;
    }
    if (s.driveBoxShown == 1)
        return;

    const int right = boxLeft + s.driveBoxWidth;
    p.screen.setColor(black, black);
    for (int row = boxTop; row <= boxTop + 3; ++row) {
        putAt(p, row, boxLeft, " ");
        putAt(p, row, right, " ");
    }
    // A light-grey body with half-row black edges above and below.
    p.screen.setColor(std::nullopt, grey);
    putAt(p, boxTop, boxLeft + 1, cp(upperHalf, s.driveBoxWidth - 1));
    putAt(p, boxTop + 1, boxLeft + 1, cp(' ', s.driveBoxWidth - 1), true);
    putAt(p, boxTop + 2, boxLeft + 1, cp(' ', s.driveBoxWidth - 1), true);
    putAt(p, boxTop + 3, boxLeft + 1, cp(lowerHalf, s.driveBoxWidth - 1));

    if (s.driveNumber > 0) {
        p.screen.setColor(black, grey);
        p.screen.locate(labelRow, 4);
        p.screen.printNumber(s.driveNumber);
    }
    drawModelLabel(p);

    s.driveBoxShown = 1;
    if (s.discStatus < 63)
        drawDiscSlotLoaded(p);
    p.screen.setColor(s.inkColor, s.paperColor);
}

void eraseDriveBox(Player& p)
{
    PlayerState& s = p.s;
    s.driveBoxShown = 0;
    p.screen.setColor(15, 1);
    for (int row = boxTop; row <= boxTop + 3; ++row)
        putAt(p, row, boxLeft, cp(' ', 3 + s.driveBoxWidth), true);
}

void drawDiscSlotEmpty(Player& p)
{
    PlayerState& s = p.s;
    // Only the CDR1503S takes a disc by command: F1 accepts it.
    if (s.driveType == 3)
        p.keys.assignFunctionKey(1, "A");
    if (s.driveBoxShown == 0)
        return;
    p.screen.setColor(std::nullopt, s.paperPalette == 0 ? red : black);
    putAt(p, slotRow, s.slotColumn, cp(' ', s.slotWidth), true);
    if (wideBox(s.driveType)) {
        p.screen.setColor(black, grey);
        putAt(p, labelRow, slotMarkColumn, "-", true);
    }
}

void drawDiscSlotLoaded(Player& p)
{
    PlayerState& s = p.s;
    p.keys.assignFunctionKey(1, "E");
    if (s.driveBoxShown == 0)
        return;
    if (s.paperPalette == 0)
        p.screen.setColor(std::nullopt, grey);
    else
        p.screen.setColor(green, grey);
    putAt(p, slotRow, s.slotColumn, cp(doubleLine, s.slotWidth));
    if (wideBox(s.driveType)) {
        p.screen.setColor(lightGreen);
        putAt(p, labelRow, slotMarkColumn, "-", true);
    }
}

}  // namespace zemo
