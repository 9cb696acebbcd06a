// A Bluetooth address as the adapter's name page stores it, and as it is printed and typed.
#pragma once

#include <array>
#include <optional>
#include <string>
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

// An address as Bluetooth addresses are printed, most significant byte first: the name page's
// bytes 5 to 0 in hexadecimal, colon separated ("40:9E:21:5C:03:A7" for A7 03 5C 21 9E 40).
std::string FormatBtAddress(const BtAddress &address);

// The address FormatBtAddress printed as text: six pairs of hexadecimal digits in either case,
// colon separated, most significant byte first ("06:04:03:00:01:00" gives the stored bytes
// 00 01 00 03 04 06). Nothing else parses: nullopt.
std::optional<BtAddress> ParseBtAddress(std::string_view text);

}  // namespace tornelvox
