#pragma once

// The interface card's 8255: port A the data lines (output or input), port B
// the drives' status lines (always input), port C the control lines (always
// output), and its mode register.

#include <cstdint>

namespace zemo {

struct Card8255 {
    // Register offsets from the base; base + 8..11 decode the same registers.
    static constexpr int dataPort = 0;     // port A
    static constexpr int statusPort = 1;   // port B
    static constexpr int controlPort = 2;  // port C
    static constexpr int modePort = 3;
    static constexpr int mirrorOffset = 8;

    // Mode word bits.
    static constexpr std::uint8_t modeSetFlag = 0x80;  // 0: bit set/reset of port C
    static constexpr std::uint8_t portAInputBit = 0x10;

    // Control byte bits.
    static constexpr std::uint8_t requestMask = 0x03;
    static constexpr std::uint8_t driveLowBits = 0x18;   // drive bits 1-0
    static constexpr std::uint8_t driveHighBit = 0x20;   // inverse of drive bit 2
    static constexpr std::uint8_t driveSelectBits = driveLowBits | driveHighBit;

    // Status byte bits.
    static constexpr std::uint8_t acknowledge = 0x02;

    bool portAInput = false;
    std::uint8_t portA = 0;  // output latch
    std::uint8_t portC = 0;  // output latch: the control lines
    // What the card drives on the data lines: the latch, or nothing (0xFF)
    // while port A is an input. Kept with the two, as every control write asks.
    std::uint8_t hostData = 0;

    void writeData(std::uint8_t value)
    {
        portA = value;
        hostData = portAInput ? 0xFF : value;
    }

    // The card's register of a port, or -1 for a port it does not answer.
    static int decode(std::uint16_t port, int base)
    {
        const int offset = static_cast<int>(port) - base;
        if (offset >= 0 && offset <= modePort)
            return offset;
        if (offset >= mirrorOffset && offset <= mirrorOffset + modePort)
            return offset - mirrorOffset;
        return -1;
    }

    static int selectedDrive(std::uint8_t control)
    {
        const int high = (control & driveHighBit) ? 0 : 4;
        return high | ((control & driveLowBits) >> 3);
    }

    // A mode word clears every output latch; a bit set/reset word changes one bit of port C.
    void writeMode(std::uint8_t word)
    {
        if (word & modeSetFlag) {
            portAInput = (word & portAInputBit) != 0;
            portA = 0;
            portC = 0;
            hostData = portAInput ? 0xFF : 0;
        } else {
            const auto bit = static_cast<std::uint8_t>(1u << ((word >> 1) & 7));
            portC = (word & 1) ? static_cast<std::uint8_t>(portC | bit) : static_cast<std::uint8_t>(portC & ~bit);
        }
    }

    // What the card is like when it powers up (or is put back in its slot).
    void powerUp() { *this = Card8255{}; }
};

}  // namespace zemo
