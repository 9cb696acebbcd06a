#include "settings/settings_protocol.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "serial/adapter_commands.h"
#include "serial/link_session.h"
#include "serial/serial_port.h"

namespace tornelvox {

namespace {

constexpr unsigned char kMarker0 = 'X';
constexpr unsigned char kMarker1 = 'S';
constexpr unsigned char kReplyLength = 7;
constexpr unsigned char kReplyStatus = 0xEE;

// The id only grows; it wraps instead of overflowing, which keeps its low byte running on.
void AdvanceTransactionId(LinkSession &link) {
    link.g_tx_id = static_cast<int>(static_cast<unsigned>(link.g_tx_id) + 1u);
}

// A number as the reply carries it: "0xE1", "0x58535853".
std::string Hex(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(number));
    return text;
}

SettingResult Malformed(const std::string &what) {
    return SettingResult::Failed(kFailNoReply, "the adapter's reply was malformed: " + what);
}

}  // namespace

SettingResult ScanSettingReply(const unsigned char *bytes, int count) {
    if (bytes == nullptr || count < kSettingReplySize) {
        const std::string held = std::to_string(std::max(count, 0));
        return SettingResult::Failed(
            kFailNoReply, "the adapter's reply was too short to hold a setting: " + held + " of " +
                              std::to_string(kSettingReplySize) + " bytes");
    }
    int marker = -1;
    for (int i = 0; i + 1 < count; ++i) {
        if (bytes[i] == kMarker0 && bytes[i + 1] == kMarker1) {
            marker = i;
            break;
        }
    }
    // Only the first marker counts: a valid reply after a rejected one is not looked for.
    if (marker < 0) return Malformed("no \"XS\" in its " + std::to_string(count) + " bytes");
    if (marker + kSettingReplySize - 1 >= count) {
        return Malformed("its \"XS\" at byte " + std::to_string(marker) + " of " +
                         std::to_string(count) + " leaves no room for the value");
    }
    const unsigned char *reply = bytes + marker;
    if (reply[2] != kReplyLength) {
        return Malformed("length " + std::to_string(reply[2]) + ", not " +
                         std::to_string(kReplyLength));
    }
    if (reply[4] != kReplyStatus) {
        return Malformed("status " + Hex(reply[4]) + ", not " + Hex(kReplyStatus));
    }
    const std::uint32_t value =
        static_cast<std::uint32_t>(reply[6]) | static_cast<std::uint32_t>(reply[7]) << 8 |
        static_cast<std::uint32_t>(reply[8]) << 16 | static_cast<std::uint32_t>(reply[9]) << 24;
    if (value == ParamFail) {
        return Malformed("the value " + Hex(value) + " cannot be told from a failure");
    }
    return SettingResult::Read(value);
}

std::uint32_t ParseSettingReply(const unsigned char *bytes, int count) {
    const SettingResult scanned = ScanSettingReply(bytes, count);
    return scanned ? scanned.value : ParamFail;
}

SettingResult ReadOneSetting(LinkSession &link, std::uint8_t option) {
    const ExchangeResult read = ReadSetting(link, option);
    if (!read) return SettingResult::Failed(read.code, read.text);
    AdvanceTransactionId(link);
    const int count = link.RealReadCnt;
    if (count < kSettingReplySize) {
        // A short reply may leave the rest of it on the line; closing flushes it, and the next
        // exchange reopens the port.
        ClosePort(link);
        return SettingResult::Failed(
            kFailNoReply, "the adapter's reply was cut short: " + std::to_string(count) + " of " +
                              std::to_string(kSettingReplySize) + " bytes");
    }
    // Only the bytes the read put into the capture window are there to be parsed.
    const int delivered = std::min(count, static_cast<int>(read.reply.size()));
    return ScanSettingReply(read.reply.data(), delivered);
}

StepResult WriteOneSetting(LinkSession &link, std::uint8_t option, std::uint8_t value) {
    const ExchangeResult written = WriteSetting(link, option, value);
    if (!written) return StepResult::Failed(written.code, written.text);
    AdvanceTransactionId(link);
    return StepResult::Done();
}

std::uint32_t GetDeviceParameters(LinkSession &link, std::uint8_t option) {
    const SettingResult read = ReadOneSetting(link, option);
    return read ? read.value : ParamFail;
}

std::uint32_t SetDeviceParameters(LinkSession &link, std::uint8_t option, std::uint8_t value) {
    return WriteOneSetting(link, option, value) ? 0 : ParamFail;
}

}  // namespace tornelvox
