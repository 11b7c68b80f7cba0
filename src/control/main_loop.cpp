#include "control/control.h"

namespace zemo {

[[noreturn]] void mainLoop(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

void pollAndRefresh(Player& p)
{
    (void)p;
}

}  // namespace zemo
