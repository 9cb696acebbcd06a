#include "serial/adapter_reboot.h"

#include "serial/command_codes.h"
#include "serial/command_exchange.h"
#include "serial/serial_port.h"

namespace tornelvox {

bool ReBootSystem(LinkSession &link) {
    SetParameters(link, 1000000);  // becomes 115,200: the adapter's line runs at one rate
    SendCOMM(link, kCmdResetFirst);
    SendCOMM(link, kCmdResetSecond);
    SetParameters(link, 115200);
    SendCOMM(link, kCmdResetFirst);
    return static_cast<bool>(SendCOMM(link, kCmdResetSecond));
}

}  // namespace tornelvox
