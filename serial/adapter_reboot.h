// The adapter's reboot sequence: the device search resets the adapter it found, and a
// successful update restarts it into its new firmware.
#pragma once

#include "serial/link_session.h"

namespace tornelvox {

// Reset request (kCmdResetFirst, then kCmdResetSecond) at both line rates. Returns the result of
// the last exchange.
bool ReBootSystem(LinkSession &link);

}  // namespace tornelvox
