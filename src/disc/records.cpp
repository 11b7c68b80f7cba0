/*
 * Converts record values to and from BCD.
 */
#include "disc/records.h"

#include "disc/disc.h"

namespace zemo {

// For example, 0x45 gives 45, 4 and 5.
SplitBcd splitBcd(int b) { return SplitBcd{fromBcd(b), (b & 0xF0) / 16, b & 0x0F}; }

void encodePlayRange(Player& p)
{
    // Elements count from 1.
    for (int k = 1; k <= 6; ++k)
        p.s.playRange[k] = toBcd(p.s.playRangeInt[k]);
}

}  // namespace zemo
