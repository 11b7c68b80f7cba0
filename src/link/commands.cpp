/*
 * Turns each drive operation into bytes sent along one path: send syncs with the drive, then
 * passes the command byte and its parameters through the byte handshake. Replies are read with the
 * card switched to receive mode and stored in the player state or the caller's record. Some
 * commands then sync again or wait; the others return as soon as the bytes are out. A sync that
 * gets no answer goes to the time-out report and does not come back, so the command behind it is
 * not sent.
 */
#include <initializer_list>

#include "link/link.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// Command bytes of the drive.
enum class Command : int {
    reset = 0x00,
    seek = 0x10,         // + start minute, second, frame
    seekLeadIn = 0x11,
    stop = 0x12,
    pause = 0x18,
    tray = 0x30,         // + 0x80 eject, 0x81 load, 0x90 0x90 0x82 TOC, 0x90 0x90 0x85 identity
    subQ = 0x50,
    discStatus = 0x60,
    busyStatus = 0x70,
    laserCheck = 0x73,
    driveMode = 0x90,    // + parameter
    unlock = 0xA8,
    lock = 0xA9,
    playHere = 0xC0,
    channel = 0xD0,      // OR channel
    playMsf = 0xE0,      // OR channel, + start and end MSF
    playTracks = 0xE8,   // OR channel, + first and last track
};

// Masked to two bits so that an odd channel value cannot alter the command it is ORed into: 5 & 3
// = 1.
int channelBits(const Player& p) { return p.s.channel & 3; }

// Sync, then the command byte and its parameters.
void send(Player& p, Command command, std::initializer_list<int> parameters = {}, int orBits = 0)
{
    // Only the sync checks for an answer. A missed acknowledge on a later byte goes unreported
    // until a following sync gets none either.
    syncDrive(p);
    // The low bits of the channel commands are free: playTracks with channel 2 goes out as 0xE8 |
    // 2 = 0xEA.
    sendByte(p, static_cast<int>(command) | orBits);
    for (const int b : parameters)
        sendByte(p, b);
}

// The response bytes, byte k into element k.
template <typename Record>
void receive(Player& p, Record& record, int count)
{
    // Elements count from 1, so the record must accept an index equal to count. A byte the drive
    // did not acknowledge is stored as read from the lines.
    setReceiveMode(p);
    for (int k = 1; k <= count; ++k) {
        receiveByte(p);
        record[k] = p.s.receivedByte;
    }
    // The next sync writes to the data port, so the card must be back in send mode first.
    setSendMode(p);
}

int receiveOne(Player& p)
{
    setReceiveMode(p);
    receiveByte(p);
    setSendMode(p);
    return p.s.receivedByte;
}

void busyMarkIfShown(Player& p)
{
    if (p.s.driveBoxShown == 1)
        showBusyMark(p);
}

// Where the activity mark stands for this drive type, if it has one.
struct ActivityMark {
    int column;  // 0: no mark
    bool dash;   // "-" on the wide boxes, a dot otherwise
};

// With the box at column 10, type 6 gets a dash at 25 and type 7 a dot at 14; types below 3 get no
// mark.
ActivityMark activityMark(const Player& p)
{
    const int type = p.s.driveType;
    if (type == 3 || type == 6)
        return {p.s.driveBoxColumn + 15, true};
    if (type == 4 || type == 5 || type > 6)
        return {p.s.driveBoxColumn + 4, false};
    return {0, false};
}

}  // namespace

void resetDrive(Player& p)
{
    send(p, Command::reset);
    // This wait also recalibrates the time-outs, so a shorter limit set before the reset is lost.
    waitResetEnd(p);
}

void seekMsf(Player& p)
{
    busyMarkIfShown(p);
    send(p, Command::seek, {p.s.playRange[1], p.s.playRange[2], p.s.playRange[3]});
    waitWhileBusy(p);
}

void seekToLeadIn(Player& p) { send(p, Command::seekLeadIn); }

void stopDisc(Player& p)
{
    send(p, Command::stop);
    syncDrive(p);
}

void pausePlay(Player& p) { send(p, Command::pause); }

void ejectDisc(Player& p)
{
    send(p, Command::tray, {0x80});
    waitOneSecond(p);
}

void loadDisc(Player& p)
{
    send(p, Command::tray, {0x81});
    waitWhileBusy(p);
}

void readTocBlock(Player& p)
{
    send(p, Command::tray, {0x90, 0x90, 0x82});
    receive(p, p.s.toc, TocBlock::count);
    syncDrive(p);
}

void readDriveIdent(Player& p)
{
    send(p, Command::tray, {0x90, 0x90, 0x85});
    receive(p, p.s.ident, DriveIdent::count);
    syncDrive(p);
}

void readSubQ(Player& p)
{
    send(p, Command::subQ);
    receive(p, p.s.subQ, SubQ::count);
    syncDrive(p);
}

// With no closing sync, a drive that falls silent here is noticed by the opening sync of the next
// command.
void readSubQInto(Player& p, SubQ& record)
{
    send(p, Command::subQ);
    receive(p, record, SubQ::count);
}

void readDiscStatus(Player& p)
{
    send(p, Command::discStatus);
    p.s.discStatus = receiveOne(p);
    syncDrive(p);
}

void readBusyStatus(Player& p)
{
    send(p, Command::busyStatus);
    p.s.busyStatus = receiveOne(p);
    syncDrive(p);
}

void readLaserCheck(Player& p)
{
    send(p, Command::laserCheck);
    p.s.laserCheckResult = receiveOne(p);
    syncDrive(p);
}

void setDriveMode(Player& p) { send(p, Command::driveMode, {p.s.driveModeParameter}); }

void unlockDrive(Player& p)
{
    send(p, Command::unlock);
    syncDrive(p);
}

void lockDrive(Player& p)
{
    send(p, Command::lock);
    syncDrive(p);
}

void playFromHere(Player& p) { send(p, Command::playHere); }

void selectChannel(Player& p) { send(p, Command::channel, {}, channelBits(p)); }

void playMsfRange(Player& p)
{
    busyMarkIfShown(p);
    const PlayRange& r = p.s.playRange;
    send(p, Command::playMsf, {r[1], r[2], r[3], r[4], r[5], r[6]}, channelBits(p));
    // Lit before the wait, which lasts a second or more.
    lightPlayLamp(p);
    waitWhileBusy(p);
}

void playTrackRange(Player& p)
{
    busyMarkIfShown(p);
    send(p, Command::playTracks, {p.s.playStartTrack, p.s.playEndTrack}, channelBits(p));
    lightPlayLamp(p);
    waitWhileBusy(p);
}

void showBusyMark(Player& p)
{
    const ActivityMark mark = activityMark(p);
    // Set even when the drive type has no mark, so callers must choose their own colour again
    // afterwards.
    p.screen.setColor(12, 7);
    if (mark.column == 0)
        return;
    p.screen.locate(p.s.driveBoxRow + 2, mark.column);
    p.screen.print(mark.dash ? "-" : cp(249));
}

void showReadyMark(Player& p)
{
    const ActivityMark mark = activityMark(p);
    p.screen.setColor(0, 7);
    if (mark.column == 0)
        return;
    if (!mark.dash)
        p.screen.setColor(10);
    p.screen.locate(p.s.driveBoxRow + 2, mark.column);
    p.screen.print(mark.dash ? "-" : cp(249));
}

}  // namespace zemo
