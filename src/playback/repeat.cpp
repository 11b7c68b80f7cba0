#include "playback/playback.h"

namespace zemo {

void cycleRepeatMode(Player& p)
{
    (void)p;
}

void cycleSectionRepeat(Player& p)
{
    (void)p;
}

void setBeginMark(Player& p)
{
    (void)p;
}

void setFinishMark(Player& p)
{
    (void)p;
}

void numberedPlay(Player& p)
{
    (void)p;
}

void encodeTrackRange(Player& p)
{
    (void)p;
}

void loadMarksIntoRange(Player& p)
{
    (void)p;
}

void checkSpanRepeatEnd(Player& p)
{
    (void)p;
}

void resetSectionMarks(Player& p)
{
    (void)p;
}

void readMarkPosition(Player& p)
{
    (void)p;
}

void showRangeTracks(Player& p)
{
    (void)p;
}

void showMarkValues(Player& p)
{
    (void)p;
}

void drawTrackRepeatPanel(Player& p)
{
    (void)p;
}

void drawSpanRepeatPanel(Player& p)
{
    (void)p;
}

void clearRepeatPanel(Player& p)
{
    (void)p;
}

void clearRepeatPanelAndCaption(Player& p)
{
    (void)p;
}

void clearMessageField(Player& p)
{
    (void)p;
}

}  // namespace zemo
