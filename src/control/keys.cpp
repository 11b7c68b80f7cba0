#include <string>

#include "control/control.h"

namespace zemo {

namespace {

constexpr int codeBackspace = 8;
constexpr int codeEnter = 13;
constexpr int codeEsc = 27;
constexpr int codeSpace = 32;

bool isDigitCode(int code) { return code >= '0' && code <= '9'; }

int firstDigitValue(const std::string& digits) { return digits.empty() ? 0 : digits[0] - '0'; }

}  // namespace

int numberValue(const std::string& digits)
{
    int v = 0;
    for (const char c : digits) {
        if (!isDigitCode(c))
            break;
        v = v * 10 + (c - '0');
    }
    return v;
}

void waitKey(Player& p)
{
    PlayerState& s = p.s;
    // Blocks on the keyboard rather than polling it round and round.
    for (s.key = p.keys.poll(); s.key.empty(); s.key = p.keys.poll())
        p.keys.waitForKey(-1);
    s.keyCode = static_cast<unsigned char>(s.key[0]);
}

void enterTrackNumber(Player& p)
{
    PlayerState& s = p.s;
    const int n = s.lastTrack;
    if (s.keyCode >= '1' && s.keyCode <= '9') {
        s.numberText = s.key.substr(0, 1);
        s.keyCode = 0;
        // A digit that no second digit could extend is a whole track number.
        const int v = numberValue(s.numberText);
        if (v <= n && 10 * v > n) {
            echoNumberAndPause(p);
            return;
        }
    } else {
        s.numberText.clear();
    }
    for (;;) {
        echoNumberAndPause(p);
        waitKey(p);
        if (s.keyCode == codeBackspace)
            s.numberText.clear();  // the whole entry, not one digit
        else if (s.keyCode == codeEnter || s.keyCode == codeEsc)
            return;
        if (isDigitCode(s.keyCode))
            s.numberText += s.key.substr(0, 1);
        // No two-digit track can start with this digit.
        if (10 * firstDigitValue(s.numberText) > n) {
            echoNumberAndPause(p);
            return;
        }
        if (s.numberText.size() == 2) {
            if (numberValue(s.numberText) <= n) {
                echoNumberAndPause(p);
                return;
            }
            // No such track: show it for a second, then start again empty.
            p.speaker.beep();
            echoNumber(p);
            p.clock.sleep(1);
            s.numberText.clear();
            continue;
        }
        if (s.keyCode == codeSpace) {
            s.key.clear();
            return;
        }
    }
}

void echoNumber(Player& p)
{
    // The blanks wipe the digits of a longer entry.
    p.screen.locate(23, 48);
    p.screen.print(p.s.numberText + "  ");
}

void echoNumberAndPause(Player& p)
{
    echoNumber(p);
    p.clock.sleep(1);
    p.s.keyCode = 0;
}

}  // namespace zemo
