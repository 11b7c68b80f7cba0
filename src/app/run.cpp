#include "app/run.h"

namespace zemo {

int runMain(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return 0;
}

}  // namespace zemo
