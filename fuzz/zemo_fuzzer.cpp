// libFuzzer entry of the zemo target.

#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return zemo::fuzz::fuzzZemo(data, size);
}
