#include "control/control.h"

namespace zemo {

void waitKey(Player& p)
{
    (void)p;
}

void enterTrackNumber(Player& p)
{
    (void)p;
}

void echoNumber(Player& p)
{
    (void)p;
}

void echoNumberAndPause(Player& p)
{
    (void)p;
}

}  // namespace zemo
