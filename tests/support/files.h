#pragma once

// What a test reads back of a file: a program's output, trace or dump.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zemo::testing {

// The bytes of `file`: "" while there is none.
inline std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace zemo::testing
