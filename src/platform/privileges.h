#pragma once

// Who the program runs as. It never keeps privileges it was not started for
// by its own user: set-user-ID or set-group-ID, or root on behalf of someone
// else, it becomes that someone at once (with --ports, once the ports are had).

#include <sys/types.h>

#include <string>

namespace zemo {

struct Identity {
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
    gid_t realGroup = 0;
    gid_t effectiveGroup = 0;
};
Identity currentIdentity();

// Whether the identity carries privileges that are not the real user's own:
// set-user-ID or set-group-ID, or effective root with a real user who is not
// root. (Started by root itself, there is no one else to become.)
bool privilegedForAnother(const Identity& id);

// Becomes user uid of group gid for good: the user's own supplementary
// groups (as the system lists them) where the program may set them, then
// the group and the user, real, effective and saved. "" on success, else why not.
std::string becomeUser(uid_t uid, gid_t gid);

// Becomes the real user at once when privilegedForAnother; "" on success or
// when there was nothing to give up, else why not.
std::string dropToRealUser();

}  // namespace zemo
