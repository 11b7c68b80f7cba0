/*
 * Finds the interface card on the bus, counts the drives behind it and runs the prompts for a
 * silent card or drive. scanForCard leaves a candidate in cardAddress; detectCard probes it and,
 * on failure, shows help, sets up the ports and probes once more. Results travel through the
 * shared player state: cardAddress feeds the port map, which must be derived before a mode or
 * control byte goes out.
 */
#include <cstdio>
#include <string>

#include "control/control.h"
#include "link/link.h"
#include "startup/startup.h"

namespace zemo {

namespace {

std::uint8_t readPort(Player& p, int port) { return p.port.inByte(static_cast<std::uint16_t>(port)); }

std::string hexAddress(int address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(address) & 0xFFFFu);
    return text;
}

// Expects the key already uppercased by askRetry. R counts as yes, though the prompt offers only Y
// and N.
bool retryAnswered(const Player& p) { return p.s.key == "Y" || p.s.key == "R"; }

}  // namespace

void scanForCard(Player& p)
{
    p.s.cardFound = 0;
    for (int i = 1; i <= 8; ++i) {
        p.s.cardAddress = p.s.portTable[i];
        if (mirrorAnswers(readMirror(p))) {
            p.s.cardFound = 1;
            return;
        }
    }
    // No address answered: go back to the first table entry, or cardAddress would stay at the last
    // one tried.
    p.s.cardAddress = p.s.portTable[1];
}

std::array<int, 6> readMirror(Player& p)
{
    p.s.cardFound = 0;
    const int base = p.s.cardAddress;
    // The registers repeat eight ports higher on the card; an empty bus does not.
    return {readPort(p, base + 0), readPort(p, base + 8), readPort(p, base + 1),
            readPort(p, base + 9), readPort(p, base + 2), readPort(p, base + 10)};
}

bool mirrorAnswers(const std::array<int, 6>& reads)
{
    // Six reads of 0xFF pair up too, but 0xFF & 3 is 3, so the last test rejects them. A card
    // passes only while both handshake bits of its status register are low.
    return reads[0] == reads[1] && reads[2] == reads[3] && reads[4] == reads[5] && (reads[2] & 3) == 0;
}

void probeCard(Player& p)
{
    if (!mirrorAnswers(readMirror(p))) {
        p.s.cardFound = 0;
        return;
    }
    p.s.cardFound = 1;
    p.s.portMap.dataPort = p.s.cardAddress;
    derivePortMap(p);
    setSendMode(p);
    countDrives(p);
    if (p.s.driveCount == 4)
        p.s.highestDriveNumber = 7;
    // countDrives restores driveNumber but leaves the control bytes set for drive 3, so they are
    // computed again for the selected drive.
    computeControlBytes(p);
}

void countDrives(Player& p)
{
    const int kept = p.s.driveNumber;
    p.s.driveCount = 0;
    for (int d = 0; d <= 3; ++d) {
        p.s.driveNumber = d;
        computeControlBytes(p);
        p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.controlPort), static_cast<std::uint8_t>(p.s.controlIdle));
        // A fixed count: the calibration has not run yet.
        for (int poll = 0; poll <= 32000; ++poll) {
            // Status bits 4-3 must echo the selected drive: for d = 2 the masked value must be
            // 0x10, and 0x10 / 8 = 2. A drive that never matches costs 32001 reads.
            if ((readPort(p, p.s.portMap.statusPort) & 0x18) / 8 == d) {
                ++p.s.driveCount;
                break;
            }
        }
    }
    p.s.driveNumber = kept;
}

void detectCard(Player& p)
{
    p.s.highestDriveNumber = 3;
    probeCard(p);
    if (p.s.cardFound == 1)
        return;
    showCardHelp(p);
    // The failed probe returned before setting the port map, so it is set here before the card is
    // written to.
    p.s.portMap.dataPort = p.s.cardAddress;
    derivePortMap(p);
    setSendMode(p);
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.controlPort), static_cast<std::uint8_t>(p.s.controlIdle));
    waitOneSecond(p);
    probeCard(p);
    if (p.s.cardFound == 1)
        p.program.restart();
    showSignOff(p);
}

void showCardHelp(Player& p)
{
    TextScreen& t = p.screen;
    t.setColor(15, 0);
    t.locate(13, 1);
    t.print(" Program uses PC bus interface card at ");
    t.print(hexAddress(p.s.cardAddress));
    t.print("H with Hitachi bus CDROM drive. ");
    t.print(" Establish new address (200 220 240 260 320 340 360) with SET command at  ", true);
    t.print(" DOS prompt. Enter: SET ZEMO=300 ", true);
    t.print("             New port address^^^   Turn On all 3700 drives. ", true);
    t.locate(23, 1);
    t.print(" (note that shell to DOS will lose setting at exit)  ");
    p.speaker.beep();
    askRetry(p);
    if (retryAnswered(p))
        return;
    showSignOff(p);
}

void reportResponseTimeout(Player& p)
{
    p.screen.locate(22, 12);
    p.speaker.beep();
    p.screen.print("Check Drive Power/Cables - Response timeout!  ");
    setSendMode(p);
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.controlPort), static_cast<std::uint8_t>(p.s.controlIdle));
    askRetry(p);
    if (retryAnswered(p))
        p.program.restart();
    p.program.end();
}

void askRetry(Player& p)
{
    p.screen.print("Retry? (Y/N)  ");
    waitKey(p);
    uppercaseKey(p);
}

void uppercaseKey(Player& p)
{
    if (p.s.key.empty()) {
        p.s.keyCode = 0;
        return;
    }
    const int code = static_cast<unsigned char>(p.s.key[0]);
    // Only a to z change: "y" is 121, so keyCode becomes 89 and key "Y".
    if (code >= 97 && code <= 122) {
        p.s.keyCode = code - 32;
        p.s.key = std::string(1, static_cast<char>(p.s.keyCode));
    } else {
        p.s.keyCode = code;
    }
}

}  // namespace zemo
