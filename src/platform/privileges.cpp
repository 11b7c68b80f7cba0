#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemo {

Identity currentIdentity() { return Identity{getuid(), geteuid(), getgid(), getegid()}; }

bool privilegedForAnother(const Identity& id)
{
    if (id.realUser == 0)
        return false;
    return id.effectiveUser != id.realUser || id.effectiveGroup != id.realGroup;
}

std::string becomeUser(uid_t uid, gid_t gid)
{
    const uid_t before = geteuid();
    // Only root sets the supplementary groups; set-user-ID to anyone else, the
    // groups are the user's own already.
    if (before == 0) {
        const passwd* pw = getpwuid(uid);
        const int set = pw != nullptr ? initgroups(pw->pw_name, gid) : setgroups(1, &gid);
        if (set != 0)
            return std::string("cannot take the user's own groups: ") + std::strerror(errno);
    }
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return std::string("cannot give up the privileges it was started with: ") + std::strerror(errno);
    // No way back, to root or to whoever it was started as.
    if (uid != 0 && (seteuid(0) == 0 || (before != uid && seteuid(before) == 0)))
        return "the privileges it was started with could not be given up for good";
    return "";
}

std::string dropToRealUser()
{
    const Identity id = currentIdentity();
    if (!privilegedForAnother(id))
        return "";
    return becomeUser(id.realUser, id.realGroup);
}

}  // namespace zemo
