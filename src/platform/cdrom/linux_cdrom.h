#pragma once

// The machine's own CD drives on Linux: the CD-ROM ioctls and libcdio's own
// device calls.

#include "platform/cdrom.h"

namespace zemo {

// The drives of this machine (stateless; every call looks again).
const CdromDrives& linuxCdromDrives();

}  // namespace zemo
