// libFuzzer entry of the answer target.

#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return zemo::fuzz::fuzzAnswer(data, size);
}
