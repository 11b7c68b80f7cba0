#include "startup/startup.h"

namespace zemo {

[[noreturn]] void startUp(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

void configure(Player& p)
{
    (void)p;
}

int findOption(const Player& p, char letter)
{
    (void)p;
    (void)letter;
    return 0;
}

int readOptionNumber(std::string_view text)
{
    (void)text;
    return 0;
}

void resetDiscRange(Player& p)
{
    (void)p;
}

}  // namespace zemo
