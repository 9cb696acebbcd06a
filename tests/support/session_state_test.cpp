// Every session starts with each of its members at its start value, and what one session
// changes shows in no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/pseudo_terminal.h"
#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "settings/device_settings.h"
#include "workflow/workflow.h"

namespace tornelvox::testing {
namespace {

// One member: how a test leaves it changed, and whether it holds its start value.
struct Variable {
    // Printed with each failed expectation, so a failure names the member it is about.
    const char *name;
    // Must move the member off its start value; the test then expects at_start to answer false.
    std::function<void(AdapterSession &)> change;
    // True only at the start value; some checks work by effect rather than by reading a field, so
    // calling one may change global state such as logged.
    std::function<bool(AdapterSession &)> at_start;
};

// Global, so that the sink lambda needs no capture; the message sink check clears it before each
// look, which keeps one check's text out of the next.
std::string logged;  // what the changed message sink received

// True when each of the size bytes equals value; with size zero it is true, since all_of on an
// empty range is true.
bool AllBytes(const unsigned char *bytes, std::size_t size, unsigned char value) {
    return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

// Plain functions, not lambdas, so the stored callable is still a void(*)(unsigned) whose target
// can be read and compared with SleepBeforeRetry.
void NoPause(unsigned) {}
void NoVersionPause(std::chrono::milliseconds) {}

// Built once on first call and shared by all three passes of the test, so each pass sees the same
// members in the same order.
const std::vector<Variable> &Variables() {
    static const std::vector<Variable> variables = {
        {"hComm",
         [](AdapterSession &s) {
             // Static, so the pseudo terminal stays open after the lambda returns and the
             // session's port keeps a live peer; it is made only once even if the lambda runs
             // again.
             static emulator::PseudoTerminal line;
             // ASSERT_TRUE inside a void lambda returns from the lambda only; the failure is still
             // recorded and the test goes on to the other members.
             ASSERT_TRUE(line.Open());
             // Opening sets hComm off zero and, as the test notes, also rewrites ComPortName.
             ASSERT_TRUE(OpenPort(s, line.SlavePath().c_str()));
         },
         [](AdapterSession &s) { return s.hComm == 0; }},
        {"ComPortName", [](AdapterSession &s) { std::strcpy(s.ComPortName, "/tmp/elsewhere"); },
         [](AdapterSession &s) { return std::strcmp(s.ComPortName, kInitialPortName) == 0; }},
        {"FailCode", [](AdapterSession &s) { s.FailCode = 21; },
         [](AdapterSession &s) { return s.FailCode == 0; }},
        {"OpenError", [](AdapterSession &s) { s.OpenError = 13; },
         [](AdapterSession &s) { return s.OpenError == 0; }},
        {"DeviceDirectory", [](AdapterSession &s) { s.Settings.DeviceDirectory = "/tmp/devices"; },
         [](AdapterSession &s) { return s.Settings.DeviceDirectory == kDefaultDeviceDirectory; }},
        {"ReadCallTimeoutMs", [](AdapterSession &s) { s.Settings.ReadCallTimeoutMs = 1; },
         [](AdapterSession &s) {
             return s.Settings.ReadCallTimeoutMs == kDefaultReadCallTimeoutMs;
         }},
        {"WriteDeadlineMs", [](AdapterSession &s) { s.Settings.WriteDeadlineMs = 1; },
         [](AdapterSession &s) { return s.Settings.WriteDeadlineMs == kDefaultWriteDeadlineMs; }},
        {"LineHungUp", [](AdapterSession &s) { s.LineHungUp = true; },
         [](AdapterSession &s) { return !s.LineHungUp; }},
        {"ReopenAfterHangup", [](AdapterSession &s) { s.Settings.ReopenAfterHangup = false; },
         [](AdapterSession &s) { return s.Settings.ReopenAfterHangup.load(); }},
        {"ProcRoot", [](AdapterSession &s) { s.Settings.ProcRoot = "/tmp/proc"; },
         [](AdapterSession &s) { return s.Settings.ProcRoot == kDefaultProcRoot; }},
        {"BrlttyProgramPaths",
         [](AdapterSession &s) { s.Settings.BrlttyProgramPaths = "/tmp/brltty"; },
         [](AdapterSession &s) {
             return s.Settings.BrlttyProgramPaths == kDefaultBrlttyProgramPaths;
         }},
        {"SearchCandidates", [](AdapterSession &s) { s.SearchCandidates = 3; },
         [](AdapterSession &s) { return s.SearchCandidates == 0; }},
        {"message sink",
         [](AdapterSession &s) {
             // Only the changed session gets this sink; a fresh session's messages must not reach
             // logged.
             s.SetMessageSink([](const std::string &text) { logged += text; });
         },
         [](AdapterSession &s) {
             // Checks the sink by effect: logged is emptied, one message is sent, and at the start
             // value nothing catches it. In the changed session the sink appends "dropped", so the
             // check is false.
             logged.clear();
             ShowMsg(s, "dropped");
             return logged.empty();
         }},
        {"WriteComm_op", [](AdapterSession &s) { s.WriteComm_op = 18; },
         [](AdapterSession &s) { return s.WriteComm_op == 0; }},
        {"BT_ADD", [](AdapterSession &s) { s.BT_ADD.fill(0xAB); },
         [](AdapterSession &s) {
             // Compares the session's address, from its first byte, with the built-in address over
             // that address's length.
             return std::equal(kBuiltInBtAddress.begin(), kBuiltInBtAddress.end(),
                               s.BT_ADD.begin());
         }},
        {"Params", [](AdapterSession &s) { std::memset(s.Params, 0, sizeof s.Params); },
         [](AdapterSession &s) { return AllBytes(s.Params, sizeof s.Params, 0xFF); }},
        {"g_tx_id", [](AdapterSession &s) { s.g_tx_id = 300; },
         [](AdapterSession &s) { return s.g_tx_id == 1; }},
        {"ReadData", [](AdapterSession &s) { std::memset(s.ReadData, 0x55, sizeof s.ReadData); },
         [](AdapterSession &s) { return AllBytes(s.ReadData, sizeof s.ReadData, 0); }},
        {"CapturedCnt", [](AdapterSession &s) { s.CapturedCnt = 12; },
         [](AdapterSession &s) { return s.CapturedCnt == 0; }},
        {"CmdReadCnt", [](AdapterSession &s) { s.CmdReadCnt = 12; },
         [](AdapterSession &s) { return s.CmdReadCnt == 0; }},
        {"RealReadCnt", [](AdapterSession &s) { s.RealReadCnt = 12; },
         [](AdapterSession &s) { return s.RealReadCnt == 0; }},
        {"ForeignReply", [](AdapterSession &s) { s.ForeignReply = true; },
         [](AdapterSession &s) { return !s.ForeignReply; }},
        {"CurVerNum", [](AdapterSession &s) { s.CurVerNum = 0x603; },
         [](AdapterSession &s) { return s.CurVerNum == 0; }},
        {"Ver", [](AdapterSession &s) { std::memcpy(s.Ver, "603", 3); },
         [](AdapterSession &s) { return std::equal(std::begin(s.Ver), std::end(s.Ver), "000"); }},
        {"QueriedAdapter",
         [](AdapterSession &s) {
             // Every field is moved off its start at once: a port name, both flags true and 2
             // hangups, so the four-part check below fails.
             s.QueriedAdapter = {"/dev/ttyUSB0", true, true, 2};
         },
         [](AdapterSession &s) {
             return s.QueriedAdapter.port.empty() && !s.QueriedAdapter.version_read &&
                    !s.QueriedAdapter.emulated && s.QueriedAdapter.hangups == 0;
         }},
        {"bParam", [](AdapterSession &s) { s.bParam = 1; },
         [](AdapterSession &s) { return s.bParam == 0; }},
        {"LastNamePageSearch",
         [](AdapterSession &s) {
             // A search marked read and holding one default name page; the start value is unread
             // with no pages.
             s.LastNamePageSearch = {true, {StoredNamePage{}}};
         },
         [](AdapterSession &s) {
             return !s.LastNamePageSearch.read && s.LastNamePageSearch.valid.empty();
         }},
        {"CheckValueMismatchStood", [](AdapterSession &s) { s.CheckValueMismatchStood = true; },
         [](AdapterSession &s) { return !s.CheckValueMismatchStood; }},
        {"SysfsRoot", [](AdapterSession &s) { s.Settings.SysfsRoot = "/tmp/sys"; },
         [](AdapterSession &s) { return s.Settings.SysfsRoot == kDefaultSysfsRoot; }},
        {"ThreadRunning", [](AdapterSession &s) { s.ThreadRunning = true; },
         [](AdapterSession &s) { return !s.ThreadRunning; }},
        {"UpdateFirmwareRunning", [](AdapterSession &s) { s.UpdateFirmwareRunning = true; },
         [](AdapterSession &s) { return !s.UpdateFirmwareRunning; }},
        {"bDeviceSettingRunning", [](AdapterSession &s) { s.bDeviceSettingRunning = true; },
         [](AdapterSession &s) { return !s.bDeviceSettingRunning; }},
        {"LastUpdateEnd", [](AdapterSession &s) { s.LastUpdateEnd = UpdateEnd::kFailure; },
         [](AdapterSession &s) { return s.LastUpdateEnd == UpdateEnd::kNone; }},
        {"RetryPause", [](AdapterSession &s) { s.RetryPause = NoPause; },
         [](AdapterSession &s) {
             // target yields a pointer only when the stored callable's type is exactly
             // void(*)(unsigned); any other callable type gives nullptr and the check is false.
             auto *const *target = s.RetryPause.target<void (*)(unsigned)>();
             // After the change the pointer holds NoPause, which differs from SleepBeforeRetry, so
             // this is false.
             return target != nullptr && *target == SleepBeforeRetry;
         }},
        {"VersionReadPause", [](AdapterSession &s) { s.VersionReadPause = NoVersionPause; },
         [](AdapterSession &s) {
             // Same pattern as RetryPause: the type must match exactly, and then the pointer must
             // be SleepBeforeVersionRead.
             auto *const *target = s.VersionReadPause.target<void (*)(std::chrono::milliseconds)>();
             return target != nullptr && *target == SleepBeforeVersionRead;
         }},
        {"VersionAfterUpdate", [](AdapterSession &s) { s.VersionAfterUpdate = 0x603; },
         [](AdapterSession &s) { return !s.VersionAfterUpdate; }},
        {"settings values",
         [](AdapterSession &s) {
             // Sets both the device value and the applied value of every setting to 1, against a
             // start of 0 for each.
             for (const SettingDescription &setting : AllSettings()) {
                 setting.device.Set(s, 1);
                 setting.applied.Set(s, 1);
             }
         },
         [](AdapterSession &s) {
             return std::all_of(
                 AllSettings().begin(), AllSettings().end(), [&s](const auto &setting) {
                     return setting.device.Get(s) == 0 && setting.applied.Get(s) == 0;
                 });
         }},
    };
    return variables;
}

// Three passes over one list: start values in a new session, every change then every check in that
// session, then start values in a session made afterwards.
TEST(AdapterSessionState, EveryMemberStartsAtItsStartValueInEachSessionAlone) {
    AdapterSession changed;
    for (const Variable &variable : Variables()) {
        EXPECT_TRUE(variable.at_start(changed)) << variable.name << " is not at its start value";
    }
    // Opening the port also sets ComPortName: every change is made before any is checked.
    for (const Variable &variable : Variables()) variable.change(changed);
    // Each change must show. A change that one of the other changes later undoes would fail here.
    for (const Variable &variable : Variables()) {
        EXPECT_FALSE(variable.at_start(changed)) << variable.name << " did not change";
    }

    // A session made after the changes shares none of them.
    AdapterSession fresh;
    // Any member held in static or global storage rather than in the session would show its
    // changed value here.
    for (const Variable &variable : Variables()) {
        EXPECT_TRUE(variable.at_start(fresh)) << variable.name << " is shared between sessions";
    }
}

}  // namespace
}  // namespace tornelvox::testing
