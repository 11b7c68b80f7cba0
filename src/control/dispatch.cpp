#include "control/control.h"

namespace zemo {

void dispatchKey(Player& p)
{
    (void)p;
}

void queueStepKeys(Player& p)
{
    (void)p;
}

}  // namespace zemo
