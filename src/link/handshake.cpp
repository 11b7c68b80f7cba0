#include <cstdint>

#include "link/link.h"

namespace zemo {

namespace {

// Control-register request lines (bits 1-0).
constexpr int requestSend = 0x01;     // a byte for the drive is on the data lines
constexpr int requestReceive = 0x03;  // the host asks for the next response byte
constexpr int requestRelease = 0x02;  // the host has taken the response byte
constexpr int acknowledge = 2;        // status AND 3 while the drive acknowledges

// The handshake waits are bounded by elapsed time: the calibrated count of
// polls stands for about one second (timeoutShort) or four (timeoutNormal).
// Before the first calibration the count is 0 and every wait polls once.
std::int64_t waitLimitMicros(const Player& p)
{
    if (p.s.timeoutCount <= 0 || p.s.timeoutShort <= 0)
        return 0;
    return static_cast<std::int64_t>(p.s.timeoutCount / p.s.timeoutShort * 1'000'000.0);
}

int pollStatus(Player& p)
{
    p.s.handshakeBits = p.port.inByte(static_cast<std::uint16_t>(p.s.portMap.statusPort)) & 3;
    return p.s.handshakeBits;
}

// Polls until the condition holds (true) or the limit runs out (false). The
// clock is only read once the first poll has failed, so a prompt drive costs
// one status read; the polls after it are a call of their own.
template <typename Condition>
[[gnu::noinline]] bool keepWaiting(Player& p, Condition holds);

template <typename Condition>
bool waitFor(Player& p, Condition holds)
{
    return holds(pollStatus(p)) || keepWaiting(p, holds);
}

template <typename Condition>
bool keepWaiting(Player& p, Condition holds)
{
    const std::int64_t limit = waitLimitMicros(p);
    if (limit == 0)
        return false;
    const std::int64_t start = p.clock.monotonicMicros();
    for (;;) {
        if (holds(pollStatus(p)))
            return true;
        if (p.clock.monotonicMicros() - start >= limit)
            return false;
    }
}

void waitForAcknowledge(Player& p)
{
    if (waitFor(p, [](int bits) { return bits == acknowledge; }))
        p.s.linkAck = 1;
}

void waitForRelease(Player& p)
{
    waitFor(p, [](int bits) { return bits < 2; });
}

void writeControl(Player& p, int value)
{
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.controlPort), static_cast<std::uint8_t>(value));
}

void writeData(Player& p, int value)
{
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.dataPort), static_cast<std::uint8_t>(value));
}

}  // namespace

void derivePortMap(Player& p)
{
    PortMap& m = p.s.portMap;
    m.statusPort = m.dataPort + 1;
    m.controlPort = m.dataPort + 2;
    m.modePort = m.dataPort + 3;
}

void computeControlBytes(Player& p)
{
    PlayerState& s = p.s;
    // Bit 5 is the inverse of drive bit 2; bits 4-3 are drive bits 1-0.
    s.driveSelectBits = ((s.driveNumber & 7) * 8) ^ 0x20;
    s.controlIdle = s.driveSelectBits | 0x80;
    s.controlSendStrobe = s.driveSelectBits | 0x80 | requestSend;
    s.controlReceiveStrobe = s.driveSelectBits | 0x80 | requestReceive;
    s.controlReceiveRelease = s.driveSelectBits | 0x80 | requestRelease;
}

void setSendMode(Player& p)
{
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.modePort), static_cast<std::uint8_t>(p.s.modeWordSend));
}

void setReceiveMode(Player& p)
{
    p.port.outByte(static_cast<std::uint16_t>(p.s.portMap.modePort), static_cast<std::uint8_t>(p.s.modeWordReceive));
}

void sendByte(Player& p, int value)
{
    writeData(p, value & 0xFF);
    sendHandshake(p);
}

void sendHandshake(Player& p)
{
    writeControl(p, p.s.controlSendStrobe);
    waitForAcknowledge(p);
    writeControl(p, p.s.controlIdle);
    waitForRelease(p);
}

void receiveByte(Player& p)
{
    writeControl(p, p.s.controlReceiveStrobe);
    waitForAcknowledge(p);
    // Taken whether or not the drive acknowledged: a lost byte is whatever the lines hold.
    p.s.receivedByte = p.port.inByte(static_cast<std::uint16_t>(p.s.portMap.dataPort));
    writeControl(p, p.s.controlReceiveRelease);
    waitForRelease(p);
}

void syncDrive(Player& p)
{
    p.s.linkAck = 0;
    writeControl(p, p.s.controlIdle);
    writeData(p, 0xFF);
    sendHandshake(p);
    if (p.s.linkAck == 0)
        reportResponseTimeout(p);
}

void releaseLink(Player& p)
{
    setSendMode(p);
    writeData(p, 0xFF);
    writeControl(p, controlRelease);
    writeControl(p, p.s.controlIdle);
}

void calibrateTimeout(Player& p)
{
    const double start = p.clock.secondsAtOnce();
    int counter = 2;
    for (; counter <= 3200; ++counter) {
        for (int poll = 0; poll < 101; ++poll)
            pollStatus(p);
        // No midnight handling: past midnight the test never succeeds and the count runs to 3201.
        if (static_cast<double>(p.clock.seconds()) > start + 1.0)
            break;
    }
    p.s.timeoutShort = counter * 101.0;
    p.s.timeoutNormal = p.s.timeoutShort * 4;
    p.s.timeoutCount = p.s.timeoutNormal;
}

}  // namespace zemo
