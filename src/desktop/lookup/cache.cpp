#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "desktop/lookup/lookup.h"
#include "platform/files.h"

namespace zemo {

namespace {

// A disc the server did not know is asked about again after this long.
constexpr std::time_t missingSeconds = 7 * 24 * 3600;
// No kept answer is longer than an answer may be.
constexpr std::size_t mostBytes = WebLimits{}.mostBytes;
constexpr std::size_t discIdLength = 28;

// A disc ID as libdiscid makes it: nothing in it can lead out of the folder.
bool validId(const std::string& id)
{
    return id.size() == discIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
           });
}

// The folder and those above it that are missing, private to the user as a cache should be.
bool makeFolder(const std::string& folder, std::string& why)
{
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = causeOf(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

AnswerCache::Kind AnswerCache::find(const std::string& discId, std::string& json) const
{
    if (folder_.empty() || !validId(discId))
        return Kind::none;
    std::string why;
    if (readRegularFile(folder_ + "/" + discId + ".json", mostBytes, json, why))
        return Kind::answer;
    json.clear();
    struct stat st{};
    if (::stat((folder_ + "/" + discId + ".missing").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        std::time(nullptr) - st.st_mtime < missingSeconds)
        return Kind::missing;
    return Kind::none;
}

bool AnswerCache::keepAnswer(const std::string& discId, const std::string& json, std::string& why) const
{
    if (!validId(discId))
        return false;
    if (!write(discId + ".json", json, why))
        return false;
    ::unlink((folder_ + "/" + discId + ".missing").c_str());
    return true;
}

bool AnswerCache::keepMissing(const std::string& discId, std::string& why) const
{
    return validId(discId) && write(discId + ".missing", "", why);
}

bool AnswerCache::write(const std::string& name, const std::string& content, std::string& why) const
{
    if (folder_.empty())
        return true;
    if (!makeFolder(folder_, why))
        return false;
    std::string temporary = folder_ + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        why = causeOf(errno);
        return false;
    }
    // Written whole and to the disc before it takes the name.
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), (folder_ + "/" + name).c_str()) != 0) {
        why = causeOf(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string cacheFolderOf(const char* xdgCacheHome, const char* home)
{
    // A relative XDG_CACHE_HOME is no such folder, and is passed over.
    if (xdgCacheHome && xdgCacheHome[0] == '/')
        return std::string(xdgCacheHome) + "/zemotra";
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/zemotra";
    return {};
}

}  // namespace zemo
