#include "screen/screen.h"

namespace zemo {

std::string_view creditPiece(int piece)
{
    (void)piece;
    return {};
}

void drawHelpPage(Player& p)
{
    (void)p;
}

void showHelpPage(Player& p)
{
    (void)p;
}

void toggleTitle(Player& p)
{
    (void)p;
}

}  // namespace zemo
