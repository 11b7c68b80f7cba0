#include "queue/queue.h"

namespace zemo {

void manageQueue(Player& p)
{
    (void)p;
}

void queueEditorKey(Player& p)
{
    (void)p;
}

void addToQueue(Player& p)
{
    (void)p;
}

void deleteFromQueue(Player& p)
{
    (void)p;
}

void fillQueueAscending(Player& p)
{
    (void)p;
}

void fillQueueDescending(Player& p)
{
    (void)p;
}

void shuffleQueue(Player& p)
{
    (void)p;
}

void rotateQueueForward(Player& p)
{
    (void)p;
}

void rotateQueueBackward(Player& p)
{
    (void)p;
}

void stepQueue(Player& p)
{
    (void)p;
}

void toggleQueuePlay(Player& p)
{
    (void)p;
}

void nextQueuedTrack(Player& p)
{
    (void)p;
}

void showQueueIndicator(Player& p)
{
    (void)p;
}

void showQueueHead(Player& p)
{
    (void)p;
}

void closeQueueEditor(Player& p)
{
    (void)p;
}

}  // namespace zemo
