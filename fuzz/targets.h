#pragma once

// The bodies of the fuzz targets, as plain functions: the libFuzzer programs
// call them, and the test run replays every corpus and regression file
// through them so that a finding stays mended.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/player_state.h"

namespace zemo::fuzz {

// The whole player on the headless machine. The drive side of the card
// answers from the input: at every sync byte one plan byte decides the
// acknowledges of that command, each response byte is the next input byte;
// the keyboard takes its keys from the same stream. The run stops when the
// input runs out.
//
// Plan byte of a command (taken at its sync strobe):
//   00-E7  every strobe of the command is acknowledged
//   E8-EF  the sync is answered with both handshake bits set (no acknowledge)
//   F0-F7  the sync is not acknowledged
//   F8-FF  the first (plan & 7) + 1 strobes are acknowledged, none after them
// Key byte (taken at a keyboard poll, or a wait for a key):
//   00-BF  no key for this poll and the next (byte) polls
//   C0-FF  a key follows in the next byte: 01-7F that character, 80-BF the
//          extended key of scan code 59 + (byte - 80), C0-DF the extended key
//          of scan code 133 + (byte - C0), E0-FF that (code page 437) character,
//          00 the extended key of scan code 0
int fuzzPlayer(const std::uint8_t* data, std::size_t size);
int fuzzZemo(const std::uint8_t* data, std::size_t size);
int fuzzScript(const std::uint8_t* data, std::size_t size);
int fuzzTrackList(const std::uint8_t* data, std::size_t size);
// Byte 0 chooses the disc: 00-BF a .cue, .toc or .nrg (byte % 3), C0-FF a
// .flac, a .wav or a folder ((byte - C0) % 3). For a sheet the rest up to the
// first 00 byte is the sheet, what follows is each file it may name
// (disc.bin, disc.wav, disc.flac); an .nrg, a .flac or a .wav is the whole
// rest (an .nrg beside a small disc.bin); a folder's names come one a line
// before the 00 byte, every file holding what follows it.
int fuzzImage(const std::uint8_t* data, std::size_t size);
// The web service's answer to a disc ID: the releases read from it, the one
// chosen for a disc of three tracks, and its names.
int fuzzAnswer(const std::uint8_t* data, std::size_t size);

// How one player run went, for the replay tests.
struct PlayerRun {
    enum class End { programEnd, inputEnded, capReached };
    End end = End::inputEnded;
    int restarts = 0;
    long portAccesses = 0;
    std::size_t bytesTaken = 0;
    PlayerState state;  // as the run left it
    std::string screenText;  // the visible page, when asked for
};
PlayerRun runPlayerInput(const std::uint8_t* data, std::size_t size, bool withScreen = true);

// A headless run of a script (lines as in a script file) on the emulated
// machine, recorded as an input of fuzzPlayer: the acknowledges, response
// bytes and keys that crossed the card and the keyboard, in the order the
// player took them.
struct Recording {
    std::vector<std::uint8_t> input;
    bool programEnded = false;
    int restarts = 0;
    PlayerState state;
    std::string screenText;
};
Recording recordPlayerRun(const std::string& script, const std::vector<std::string>& machineArgs = {});

}  // namespace zemo::fuzz
