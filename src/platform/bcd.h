#pragma once

// Binary-coded decimal, as the drives give every track number and time: two
// decimal digits in one byte, the tens in the high nibble.

namespace zemo {

// n (0 to 99) as a BCD byte.
constexpr int toBcd(int n) { return ((n / 10) * 16) | (n % 10); }

// The value of a BCD byte's two nibbles, each read as a digit.
constexpr int fromBcd(int b) { return ((b >> 4) & 0x0F) * 10 + (b & 0x0F); }

// Whether b is a BCD byte whose nibbles are both decimal digits.
constexpr bool isBcd(int b) { return b >= 0 && b <= 0x99 && (b & 0x0F) <= 9; }

static_assert(toBcd(59) == 0x59 && fromBcd(0x59) == 59 && fromBcd(0x1A) == 20 && !isBcd(0x1A) && isBcd(0x99));

}  // namespace zemo
