/*
 * Converts between the six stored bytes and colon-separated text, reversing the byte order in both
 * directions, so printing then parsing returns the same bytes.
 */
#include "serial/bt_address.h"

#include <cstddef>
#include <cstdio>

namespace tornelvox {

std::string FormatBtAddress(const BtAddress &address) {
    // Seventeen characters plus the terminating null.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

std::optional<BtAddress> ParseBtAddress(std::string_view text) {
    // Six pairs of two digits and five colons: 17 characters.
    constexpr std::size_t kLength = 6 * 3 - 1;
    if (text.size() != kLength) return std::nullopt;
    BtAddress address{};
    for (std::size_t pair = 0; pair < address.size(); ++pair) {
        const std::size_t at = pair * 3;
        // A colon must come before every pair but the first; for pair 1 it is checked at index 2.
        if (pair > 0 && text[at - 1] != ':') return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = text[at + k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            // For example, "3C" gives 3 * 16 + 12 = 60.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // The first pair printed is the most significant byte, the name page's byte 5.
        address[address.size() - 1 - pair] = static_cast<unsigned char>(value);
    }
    return address;
}

}  // namespace tornelvox
