// Reading and writing one adapter setting over the "XS" settings frames (kCmdReadSetting,
// kCmdWriteSetting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "serial/step_result.h"

namespace tornelvox {

class LinkSession;

// What the sentinel forms below (GetDeviceParameters, SetDeviceParameters, ParseSettingReply)
// return on any failure. Its bytes, little-endian, read "SXSX"; a setting whose true value is this
// number cannot be told from a failure, and the reads below take it as one.
inline constexpr std::uint32_t ParamFail = 0x58535853;

// Length of a settings reply: "XS", length byte 7, id, status 0xEE, option, 32-bit value.
inline constexpr int kSettingReplySize = 10;

// What reading one setting came to: the 32-bit number the adapter reported for it, or why the read
// failed. A failure's code is the exchange's reason (kFailNoReply, kFailFrameNotWritten,
// kFailPortOpen), or kFailNoReply for a reply that came but cannot be used (cut short, malformed,
// or carrying ParamFail); its words say which ("the adapter did not answer within 1 s, twice",
// "the adapter's reply was malformed: ..."). The settings steps record nothing as the session's
// FailCode: what the exchange recorded stays.
struct SettingResult {
    StepResult step;          // done, or the failure: code, what was being done, why
    std::uint32_t value = 0;  // the reported number when done; 0 on failure

    explicit operator bool() const { return step.done; }
    static SettingResult Read(std::uint32_t value) { return {StepResult::Done(), value}; }
    static SettingResult Failed(FailReason code, std::string why) {
        return {StepResult::Failed(code, std::move(why)), 0};
    }
};

// Reads option from the adapter on link's port (kCmdReadSetting, ReadSetting) and returns its
// number, or the failure. The transaction id advances for every exchange that brought a usable
// reply, also when the reply is then rejected. A reply shorter than kSettingReplySize leaves the
// port closed; the next exchange reopens it. Blocks as one exchange does (two attempts of about
// 1 s of silence each). Logs nothing; callers retry a failed read once.
SettingResult ReadOneSetting(LinkSession &link, std::uint8_t option);

// Writes value to option (kCmdWriteSetting, WriteSetting). Done when the exchange succeeded; the
// reply's content is not examined. Otherwise the exchange's failure, its code and words. The
// transaction id advances on success only. Logs nothing; never retried.
StepResult WriteOneSetting(LinkSession &link, std::uint8_t option, std::uint8_t value);

// ReadOneSetting's number, or ParamFail on any failure.
std::uint32_t GetDeviceParameters(LinkSession &link, std::uint8_t option);

// WriteOneSetting as a number: 0 when the exchange succeeded, ParamFail otherwise.
std::uint32_t SetDeviceParameters(LinkSession &link, std::uint8_t option, std::uint8_t value);

// Finds the value in the bytes of a settings reply: the first "XS" marker within count bytes
// must be followed by the length byte 7 and the status 0xEE, and all ten reply bytes must lie
// within count. Returns the 32-bit little-endian value after the marker, or the failure in words
// (code kFailNoReply); a value of ParamFail is taken as a failure. Never looks at bytes at or
// beyond count; a negative count is taken as 0.
SettingResult ScanSettingReply(const unsigned char *bytes, int count);

// ScanSettingReply's value, or ParamFail.
std::uint32_t ParseSettingReply(const unsigned char *bytes, int count);

}  // namespace tornelvox
