// A firmware version as a person types one on a command line: the three hexadecimal digits the
// adapter reports, with or without "0x". Every program that takes a version reads it here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tornelvox {

// The largest version the adapter can report: three hexadecimal digits.
inline constexpr std::uint32_t kHighestFirmwareVersion = 0xFFF;

// text read as hexadecimal ("603", "0x603", "0X0603" are all 0x603): an optional "0x" or "0X",
// then hexadecimal digits of either case, leading zeros allowed, at most three of them
// significant. Nothing else is taken: no sign, no space, no empty text.
std::optional<std::uint32_t> ReadFirmwareVersion(std::string_view text);

// Why text is not a version, in words for a message after the option's name; empty when
// ReadFirmwareVersion takes it.
std::string FirmwareVersionError(std::string_view text);

}  // namespace tornelvox
