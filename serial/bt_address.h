// A Bluetooth address as the adapter's name page stores it.
#pragma once

#include <array>
#include <string_view>

namespace tornelvox {

// Six bytes, byte 0 the least significant: printed most significant first, 06:04:03:00:01:00
// is stored as 00 01 00 03 04 06.
using BtAddress = std::array<unsigned char, 6>;

// Why no Bluetooth device can have address, in words that follow "it is"; empty when one can.
// All zeros and all ones are no device's, and the lower address parts 0x9E8B00 to 0x9E8B3F
// (printed as the last three bytes 9E:8B:00 to 9E:8B:3F) are reserved for inquiry access codes.
// Every address a user types is held to it.
constexpr std::string_view ImpossibleBtAddressReason(const BtAddress &address) {
    bool zeros = true;
    bool ones = true;
    for (const unsigned char byte : address) {
        zeros = zeros && byte == 0x00;
        ones = ones && byte == 0xFF;
    }
    if (zeros) return "all zeros";
    if (ones) return "all ones";
    const unsigned lower = static_cast<unsigned>(address[2]) << 16 |
                           static_cast<unsigned>(address[1]) << 8 | address[0];
    if (lower >= 0x9E8B00 && lower <= 0x9E8B3F) {
        return "in the range 9E:8B:00 to 9E:8B:3F of its last three bytes, which Bluetooth "
               "reserves for inquiry access codes";
    }
    return "";
}

}  // namespace tornelvox
