#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <string>
#include <string_view>

#include "control/control.h"
#include "link/link.h"
#include "screen/screen.h"
#include "startup/startup.h"

namespace zemo {

namespace {

// The drives panel shows this on row 2; it names nothing but the program.
constexpr std::string_view notice = "ZEMOTRA plays audio discs, no driver";
static_assert(notice.size() == 36);

constexpr std::string_view title = "ZEMOTRA Compact Disc Player";

// What each function key types, so that it arrives as a one-character key.
struct FunctionKeyText {
    int number;  // 1-10 F1-F10, 30 F11, 31 F12
    std::string_view text;
};
static constexpr std::array<FunctionKeyText, 12> functionKeyTexts{{
    {1, "E"},    // eject (the disc-state loop turns it into "A" and back)
    {2, "_"},    // stop, unlock and end
    {3, "P"},    // play
    {4, ";"},    // track back
    {5, "{"},    // minute back
    {6, "["},    // ten seconds back
    {7, "]"},    // ten seconds forward
    {8, "}"},    // minute forward
    {9, "'"},    // track forward
    {10, "L"},   // channel
    {30, "B"},   // begin mark
    {31, "F"},   // finish mark
}};
static_assert(functionKeyTexts.size() == 12);

constexpr int defaultPaperPalette = 17;
constexpr int defaultInkPalette = 63;

std::string frameRow(int left, int fill, int right)
{
    return " " + cp(left) + cp(fill, 76) + cp(right) + " ";
}

bool inRange(int v, int low, int high) { return v >= low && v <= high; }

// Up to `count` characters of the value after the letter at 1-based position pos.
std::string_view charactersAfter(std::string_view value, int pos, int count)
{
    const auto from = static_cast<std::size_t>(pos);
    if (from >= value.size())
        return {};
    return value.substr(from, static_cast<std::size_t>(count));
}

// Hexadecimal digits from the start of text, up to the first that is not one.
int readHex(std::string_view text)
{
    int v = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            break;
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

[[noreturn]] void startUp(Player& p)
{
    configure(p);
    mainLoop(p);
}

void configure(Player& p)
{
    PlayerState& s = p.s;
    p.keys.hideKeyLine();
    s.noticeText = notice;
    s.modeWordReceive = modeWordReceiveValue;
    s.modeWordSend = modeWordSendValue;
    s.driveNumber = 0;
    for (int i = 1; i <= PlayerState{}.portTable.count; ++i)
        s.portTable[i] = knownPortAddresses[static_cast<std::size_t>(i - 1)];
    s.portMap.dataPort = s.portTable[1];
    s.cardAddress = s.portTable[1];
    computeControlBytes(p);
    resetDiscRange(p);
    s.channel = 0;
    s.searchPasses = 0;
    s.minuteBarRow = 5;
    s.markerGlyph = cp(4);
    s.barGlyph = cp(254);
    s.paperColor = 1;
    s.inkColor = 15;
    // Frames, panels and message rows always stand on background 0.
    s.markerColor = 2;
    s.digitColor = 15;
    s.paused = 0;
    s.startInkPalette = defaultInkPalette;
    s.startPaperPalette = defaultPaperPalette;
    s.frameTop = frameRow(218, 196, 191);
    s.frameSide = frameRow(179, ' ', 179);
    s.frameBase = frameRow(192, 196, 217);
    for (const auto& f : functionKeyTexts)
        p.keys.assignFunctionKey(f.number, std::string(f.text));
    s.promptBlank = std::string(30, ' ');
    s.leftArrows2 = cp(17, 2);
    s.leftArrows3 = cp(17, 3);
    s.rightArrows2 = cp(16, 2);
    s.rightArrows3 = cp(16, 3);
    s.creditText = creditPiece(1);
    s.dotGlyph = cp(249);
    s.titleText = title;
    s.environmentValue = p.env.get("ZEMO");
    p.screen.init();

    const std::string_view value = s.environmentValue;
    if (value.empty()) {
        scanForCard(p);
        initPalette(p);
        return;
    }

    if (const int at = findOption(p, 'D'); at > 0) {
        const int d = readOptionNumber(charactersAfter(value, at, 1));
        if (inRange(d, 0, 7))
            s.driveNumber = d;
    }
    if (const int at = findOption(p, 'P'); at > 0) {
        const int c = readOptionNumber(charactersAfter(value, at, 2));
        if (inRange(c, 0, 63))
            s.startPaperPalette = c;
    }
    if (const int at = findOption(p, 'I'); at > 0) {
        const int c = readOptionNumber(charactersAfter(value, at, 2));
        if (inRange(c, 0, 63))
            s.startInkPalette = c;
        // Paper equal to ink would hide every text.
        if (s.startPaperPalette == s.startInkPalette) {
            s.startPaperPalette = defaultPaperPalette;
            s.startInkPalette = defaultInkPalette;
        }
    }
    initPalette(p);

    // The first two characters are the address's leading hex digits; the last is always 0.
    s.cardAddress = readHex(std::string(value.substr(0, 2)) + "0");
    s.portKnown = 0;
    for (const int a : knownPortAddresses)
        if (a == s.cardAddress)
            s.portKnown = 1;
    if (s.portKnown == 0)
        scanForCard(p);
}

int findOption(const Player& p, char letter)
{
    const std::string& value = p.s.environmentValue;
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    auto at = value.find(upper);
    if (at == std::string::npos)
        at = value.find(lower);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

int readOptionNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const auto isDigit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // The whole part, held short of overflow: anything this large is out of every range.
    long long whole = 0;
    constexpr long long ceiling = static_cast<long long>(INT_MAX) + 1;
    for (; isDigit(i); ++i)
        whole = std::min(ceiling, whole * 10 + (text[i] - '0'));
    // The fraction decides the rounding only: below, above or exactly one half.
    int half = -1;  // -1 below a half, 0 exactly a half, 1 above
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (isDigit(i)) {
            const int first = text[i] - '0';
            bool restNonZero = false;
            for (++i; isDigit(i); ++i)
                restNonZero = restNonZero || text[i] != '0';
            if (first > 5 || (first == 5 && restNonZero))
                half = 1;
            else if (first == 5)
                half = 0;
        }
    }
    if (half == 1 || (half == 0 && whole % 2 == 1))
        whole = std::min(ceiling, whole + 1);
    if (negative)
        return static_cast<int>(std::max(-whole, static_cast<long long>(INT_MIN)));
    return static_cast<int>(std::min(whole, static_cast<long long>(INT_MAX)));
}

void resetDiscRange(Player& p)
{
    static constexpr std::array<int, 6> bcd{0, 0, 0, 0x80, 0, 0};
    static constexpr std::array<int, 6> binary{0, 0, 0, 80, 0, 0};
    for (int k = 1; k <= 6; ++k) {
        p.s.discRangeBcd[k] = bcd[static_cast<std::size_t>(k - 1)];
        p.s.discRangeBinary[k] = binary[static_cast<std::size_t>(k - 1)];
    }
}

}  // namespace zemo
