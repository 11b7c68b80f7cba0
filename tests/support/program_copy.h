#pragma once

// The built program where any user may run it. The build folder can lie under
// a folder that only its owner may enter (a clone in a private home, a fresh
// temporary folder), so a test that runs the program as another user runs a
// copy kept in a folder of its own, made once for the test process and
// removed when it ends. The sanitizer's suppressions, where they are named,
// are copied beside it and named there instead, as another user could not
// read them where they lie either.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zemo::test {

inline const std::string& programForAnyUser()
{
    namespace fs = std::filesystem;
    struct Copy {
        fs::path dir;
        std::string path;
        Copy()
        {
            dir = fs::temp_directory_path() / ("zemo-program-" + std::to_string(::getpid()));
            fs::create_directories(dir);
            const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
            fs::permissions(dir, open);
            path = (dir / "zemotra").string();
            fs::copy_file(ZEMO_BINARY, path, fs::copy_options::overwrite_existing);
            fs::permissions(path, open);
            readableSuppressions(open);
        }
        void readableSuppressions(fs::perms open) const
        {
            const char* options = std::getenv("TSAN_OPTIONS");
            if (!options)
                return;
            std::string all = options;
            const std::string key = "suppressions=";
            const auto at = all.find(key);
            if (at == std::string::npos)
                return;
            const auto from = at + key.size();
            const auto end = all.find(':', from);
            const fs::path original = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
            const fs::path copied = dir / original.filename();
            fs::copy_file(original, copied, fs::copy_options::overwrite_existing);
            fs::permissions(copied, open);
            all.replace(from, original.string().size(), copied.string());
            ::setenv("TSAN_OPTIONS", all.c_str(), 1);
        }
        ~Copy()
        {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    };
    static const Copy copy;
    return copy.path;
}

}  // namespace zemo::test
