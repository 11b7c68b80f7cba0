#pragma once

// What a test reads back of a file: a program's output, trace or dump.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace zemo::testing {

// The bytes of `file`: "" while there is none.
inline std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of the test's own, named for `name`, gone with it.
class Folder {
public:
    explicit Folder(const std::string& name)
    {
        static int count = 0;
        path = std::filesystem::temp_directory_path() /
               ("zemo_" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::filesystem::path path;
};

}  // namespace zemo::testing
