#include "startup/startup.h"

namespace zemo {

[[noreturn]] void quitLeavingLocked(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

[[noreturn]] void exitWithStop(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

[[noreturn]] void showSignOff(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

}  // namespace zemo
