#pragma once

#include <string>

#include "disc/records.h"
#include "state/indexed.h"

namespace zemo {

// The card's four registers, all derived from the base address.
struct PortMap {
    int dataPort = 0;     // base + 0, port A: command, parameter and response bytes
    int statusPort = 0;   // base + 1, port B: handshake and drive-number echo
    int controlPort = 0;  // base + 2, port C: request lines and drive select
    int modePort = 0;     // base + 3, mode-set register
};

// The whole state of the player. Every field starts at zero or empty, so a
// restart is `state = {}`; configure() gives the start-up values.
// The description's 16-bit fields are held in int: every value fits, and a
// drive answer can never overflow one of them.
struct PlayerState {
    // --- link: card and handshake
    PortMap portMap;
    int modeWordSend = 0;     // 0x82 once configured
    int modeWordReceive = 0;  // 0x92 once configured
    int driveSelectBits = 0;
    int controlIdle = 0;
    int controlSendStrobe = 0;
    int controlReceiveStrobe = 0;
    int controlReceiveRelease = 0;
    int linkAck = 0;
    int handshakeBits = 0;
    int receivedByte = 0;
    double timeoutCount = 0;   // poll limit of every handshake wait; 0 until calibrated
    double timeoutShort = 0;   // about one second of polling
    double timeoutNormal = 0;  // four times timeoutShort

    // --- link: card detection
    Array1<int, 8> portTable;  // the eight known base addresses, in scan order
    int cardAddress = 0;
    int cardFound = 0;
    int driveCount = 0;
    int highestDriveNumber = 0;
    int driveNumber = 0;

    // --- drive commands: parameters and answers
    int channel = 0;  // 0 stereo, 1 left, 2 right, 3 only for the end-of-disc probe
    PlayRange playRange;
    int playStartTrack = 0;  // BCD
    int playEndTrack = 0;    // BCD
    int driveModeParameter = 0;
    int discStatus = 0;
    int busyStatus = 0;
    int laserCheckResult = 0;
    SubQ subQ;
    TocBlock toc;
    DriveIdent ident;

    // --- disc state and drive box
    int notReady = 0;
    int noDisc = 0;
    int badDiscCount = 0;
    int insertDiscShown = 0;
    int driveBoxShown = 0;
    int driveBoxRow = 0;
    int driveBoxColumn = 0;
    int driveBoxWidth = 0;
    int slotColumn = 0;
    int slotWidth = 0;

    // --- drive type
    int driveType = 0;
    int driveRevision = 0;
    int newDriveNumber = 0;

    // --- position arithmetic and ranges
    RangeInt playRangeInt;
    PlayRange discRangeBcd;
    RangeInt discRangeBinary;
    PlayRange sectionMarksBcd;
    RangeInt sectionMarksBinary;
    SubQ leadInQ;
    int discTotalSeconds = 0;
    int discMinutes = 0;
    int discSeconds = 0;
    int discFrames = 0;
    int lastTrack = 0;

    // --- transport
    int discReady = 0;
    int paused = 0;
    int showTrackTime = 0;  // -1 track time, 0 disc time
    int walkTrack = 0;
    int walkSeconds = 0;

    // --- repeat, marks, numbered play
    int repeatMode = 0;  // 0 normal, 1 track repeat, 2 span repeat
    int sectionStrip = 0;
    int repeatPanelKind = 0;
    int trackRangeFirst = 0;
    int trackRangeLast = 0;
    int markSeconds = 0;
    int beginMarkSeconds = 0;
    int finishMarkSeconds = 0;
    int spanPasses = 0;

    // --- skip modes
    int skipStep = 0;
    int idlePolls = 0;
    int trackSkipTarget = 0;
    int skipTargetSeconds = 0;
    int skipTargetMinute = 0;
    int skipTargetSecond = 0;

    // --- play queue (at most 99 entries; entry 1 is the head)
    Array1<int, 99> queue;
    int queueCount = 0;
    int queuePlay = 0;
    int queueStepDirection = 0;

    // --- screen: colours and palette
    int paperColor = 0;
    int inkColor = 0;
    int digitColor = 0;
    int markerColor = 0;
    int startPaperPalette = 0;
    int startInkPalette = 0;
    int paperPalette = 0;
    int inkPalette = 0;
    int portKnown = 0;
    std::string titleText;
    std::string frameTop;
    std::string frameSide;
    std::string frameBase;

    // --- readout and minute bar
    int markerMinute = 0;
    int markerShownMinute = 0;
    int lastBarMinute = 0;
    int positionSeconds = 0;
    int showRemaining = 0;  // -1 remaining time shown, 0 disc length
    int lastShownSecond = 0;
    int minuteBarRow = 0;
    std::string markerGlyph;  // code 4
    std::string barGlyph;     // code 254
    std::string dotGlyph;     // code 249

    // --- help, title, credit
    int titleHidden = 0;
    std::string creditText;

    // --- keys and number entry
    std::string key;  // 0-2 characters; an extended key is character 0 then the scan code
    int keyCode = 0;
    std::string numberText;

    // --- start-up texts
    std::string noticeText;
    std::string environmentValue;
    std::string promptBlank;
    std::string leftArrows2;
    std::string leftArrows3;
    std::string rightArrows2;
    std::string rightArrows3;

    // --- power-on and drive search
    Indexed<int, 0, 7> driveMarks;  // one per drive number 0..7
    int searchPasses = 0;
    int drivesPanelShown = 0;
};

}  // namespace zemo
