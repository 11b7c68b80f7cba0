#include "link/link.h"

namespace zemo {

void scanForCard(Player& p)
{
    (void)p;
}

std::array<int, 6> readMirror(Player& p)
{
    (void)p;
    return {};
}

bool mirrorAnswers(const std::array<int, 6>& reads)
{
    (void)reads;
    return false;
}

void probeCard(Player& p)
{
    (void)p;
}

void countDrives(Player& p)
{
    (void)p;
}

void detectCard(Player& p)
{
    (void)p;
}

void showCardHelp(Player& p)
{
    (void)p;
}

[[noreturn]] void reportResponseTimeout(Player& p)
{
    (void)p;
    throw ProgramEnd{};
}

void askRetry(Player& p)
{
    (void)p;
}

void uppercaseKey(Player& p)
{
    (void)p;
}

}  // namespace zemo
