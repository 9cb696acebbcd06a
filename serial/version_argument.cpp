/*
 * Reads a firmware version typed as hexadecimal with an optional 0x and builds the message for
 * text that is not one. FirmwareVersionError asks ReadFirmwareVersion, so both always agree on
 * what is taken.
 */
#include "serial/version_argument.h"

#include "serial/outside_text.h"

namespace tornelvox {

namespace {

// Text longer than this is cut before it is made printable, and "..." is added after it.
constexpr std::size_t kLongestShown = 40;  // a longer text is cut in the message

// Returns -1 for anything but a hexadecimal digit, so a sign or a space makes the whole text fail.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint32_t> ReadFirmwareVersion(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // "0x" alone is empty here and is rejected.
    if (text.empty()) return std::nullopt;
    std::uint32_t version = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        version = version * 16 + static_cast<std::uint32_t>(digit);
        // The check after every digit keeps the value at or below 0xFFFF, so it cannot overflow.
        // Leading zeros keep it at 0, which is why "0000302" is taken, while "1000" reaches 0x1000
        // on its fourth digit and is rejected.
        if (version > kHighestFirmwareVersion) return std::nullopt;
    }
    return version;
}

std::string FirmwareVersionError(std::string_view text) {
    if (ReadFirmwareVersion(text)) return {};
    const bool cut = text.size() > kLongestShown;
    return "\"" + PrintableText(text.substr(0, kLongestShown)) + (cut ? "..." : "") +
           "\" is not a firmware version: give at most three hexadecimal digits, with or "
           "without 0x, as 302 or 0x302";
}

}  // namespace tornelvox
