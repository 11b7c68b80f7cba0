#pragma once

// The play queue: a rotating list of tracks whose head plays next.

#include "state/player.h"

namespace zemo {

inline constexpr int queueCapacity = 99;

// The entry 1..count that a random value r in [0, 1] picks for the shuffle.
int shuffleIndex(float r, int count);

// queue.cpp
void manageQueue(Player& p);
void queueEditorKey(Player& p);
void addToQueue(Player& p);
void deleteFromQueue(Player& p);
void fillQueueAscending(Player& p);
void fillQueueDescending(Player& p);
void shuffleQueue(Player& p);
void rotateQueueForward(Player& p);
void rotateQueueBackward(Player& p);
void stepQueue(Player& p);
void toggleQueuePlay(Player& p);
void nextQueuedTrack(Player& p);
void showQueueIndicator(Player& p);
void showQueueHead(Player& p);
void closeQueueEditor(Player& p);

}  // namespace zemo
