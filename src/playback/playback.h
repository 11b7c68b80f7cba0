#pragma once

// Playback: position arithmetic, the transport keys and the set-up of a new
// disc, repeat modes and marks, numbered play, slide-cue and the skip modes.

#include "disc/records.h"
#include "state/player.h"

namespace zemo {

enum class SkipRule : int {
    tenSecond = 0,  // +-10 s; below 10 s wraps to the end - 10 s
    minute = 1,     // +-60 s; below 60 s wraps to the end - 15 s
};

// position.cpp
void loadDiscRange(Player& p);
void readDiscLength(Player& p);
void lastTrackFromToc(Player& p);
// True when the drive went idle before the poll limit was used up.
bool waitUntilIdle(Player& p);
void searchLeadIn(Player& p);
void probeLastTrack(Player& p);
Msf trackStartPosition(const Player& p);
void stepSkipTarget(Player& p, SkipRule rule);
void stepTrackNumber(Player& p);

// transport.cpp
void setUpDisc(Player& p);
void showDiscSummary(Player& p);
void resumeAfterSetUp(Player& p);
void playActive(Player& p);
void togglePause(Player& p);
void cueTrackStart(Player& p);
void cycleChannel(Player& p);
void toggleTrackTime(Player& p);
void walkTracks(Player& p);
void followWalkTrack(Player& p);
void enterPause(Player& p);
void drawPausePanel(Player& p);
void clearPausePanel(Player& p);
void endPauseDisplay(Player& p);
void endSpecialDisplay(Player& p);
void drainKeys(Player& p);

// repeat.cpp
void cycleRepeatMode(Player& p);
void cycleSectionRepeat(Player& p);
void setBeginMark(Player& p);
void setFinishMark(Player& p);
void numberedPlay(Player& p);
void encodeTrackRange(Player& p);
void loadMarksIntoRange(Player& p);
void checkSpanRepeatEnd(Player& p);
void resetSectionMarks(Player& p);
void readMarkPosition(Player& p);
void showRangeTracks(Player& p);
void showMarkValues(Player& p);
void drawTrackRepeatPanel(Player& p);
void drawSpanRepeatPanel(Player& p);
void clearRepeatPanel(Player& p);
void clearRepeatPanelAndCaption(Player& p);
void clearMessageField(Player& p);

// slide_cue.cpp
void slideCue(Player& p);
void cueAtMinute(Player& p);
void playFromMinute(Player& p);

// skips.cpp
void trackSkip(Player& p);
void tenSecondSkip(Player& p);
void minuteSkip(Player& p);
void beginTimeSkip(Player& p);
void playSkipTarget(Player& p);
void playFromTrack(Player& p);

}  // namespace zemo
