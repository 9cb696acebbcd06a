// A firmware version typed on a command line is hexadecimal, whichever way it is written.
#include "serial/version_argument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tornelvox {
namespace {

TEST(VersionArgument, ReadsHexadecimalWithOrWithoutPrefixAndRefusesAnythingElse) {
    const struct {
        std::string text;
        std::optional<std::uint32_t> version;
    } cases[] = {
        // What the adapter reports, as it reports it: hexadecimal, never decimal nor octal.
        {"603", 0x603},
        {"0x603", 0x603},
        {"0X603", 0x603},
        {"0603", 0x603},
        {"0x0603", 0x603},
        {"000000603", 0x603},
        {"a1f", 0xA1F},
        {"0xA1F", 0xA1F},
        {"FFF", 0xFFF},
        {"0", 0},
        {"0x0", 0},
        {"00", 0},
        // More than three significant digits, or not a version at all.
        {"1000", std::nullopt},
        {"0x1000", std::nullopt},
        {"fffff", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"x603", std::nullopt},
        {"-1", std::nullopt},
        {"+603", std::nullopt},
        {" 603", std::nullopt},
        {"603 ", std::nullopt},
        {"6.03", std::nullopt},
        {"60g", std::nullopt},
        {"0x0x603", std::nullopt},
        {std::string("60\0"
                     "3",
                     4),
         std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReadFirmwareVersion(c.text), c.version) << '"' << c.text << '"';
        EXPECT_EQ(FirmwareVersionError(c.text).empty(), c.version.has_value()) << c.text;
    }
}

TEST(VersionArgument, MessageShowsTheTextSafelyAndBounded) {
    EXPECT_EQ(FirmwareVersionError("6.03"),
              "\"6.03\" is not a firmware version: give at most three hexadecimal digits, with "
              "or without 0x, as 302 or 0x302");
    // A control character cannot reach the terminal as it is, nor a long text whole.
    EXPECT_EQ(FirmwareVersionError("\x1b[2J").find('\x1b'), std::string::npos);
    EXPECT_LT(FirmwareVersionError(std::string(10000, 'z')).size(), 200u);
}

}  // namespace
}  // namespace tornelvox
