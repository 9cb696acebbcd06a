// The Setting action: refusal on old firmware, the firmware gates, retries, fallbacks and the
// messages for unreadable settings and unknown numbers.
#include <algorithm>
#include <set>

#include "tests/settings/firmware_gate_cases.h"
#include "tests/settings/settings_workflow_fixture.h"
#include "workflow/workflow.h"

namespace tornelvox {
namespace {

using testing::SettingsWorkflow;

// The options in the order the adapter sees them read and written when nothing is gated. The gate
// tests drop gated options from these lists without reordering the rest.
const std::vector<int> kReadOrder = {1, 2, 3, 6, 7, 9, 15, 16, 17, 18, 10, 4, 5, 8, 13, 14};
const std::vector<int> kWriteOrder = {1, 3, 18, 6, 7, 2, 9, 15, 16, 17, 8, 5, 4, 13, 14, 10};

// Keeps the options that are not in gated, in their original order.
std::vector<int> Without(const std::vector<int> &options, const std::set<int> &gated) {
    std::vector<int> kept;
    std::copy_if(options.begin(), options.end(), std::back_inserter(kept),
                 [&](int option) { return gated.count(option) == 0; });
    return kept;
}

// Firmware 0x1FF is refused before anything happens. The warning is the whole log, no button state
// is ever set and the dialog never opens. The running flag stays clear, no port is opened and the
// adapter receives not a single byte.
TEST_F(SettingsWorkflow, TooOldFirmwareIsRefusedWithoutTouchingAnything) {
    StartAdapter(0x1FF);
    window->OnDialog([] { ADD_FAILURE() << "the dialog must not open"; });
    EXPECT_FALSE(ReadDeviceSettings(*session, *window));
    EXPECT_EQ(window->Log(),
              "\n !!!! Warming !!!\n"
              " Hardware firmwave verion 1FF is too low.\n"
              " Please update firmware first\n");
    EXPECT_TRUE(window->ButtonStates().empty());
    EXPECT_FALSE(session->bDeviceSettingRunning);
    EXPECT_EQ(session->hComm, 0);
    EXPECT_EQ(adapter->BytesReceived(), 0u);
}

// With no adapter started at all, only the refusal is checked. The version is printed as three hex
// digits, so 0x0A0 shows as 0A0 rather than A0.
TEST_F(SettingsWorkflow, VersionBelowThreeDigitsIsShownWithThree) {
    session->CurVerNum = 0x0A0;
    EXPECT_FALSE(ReadDeviceSettings(*session, *window));
    EXPECT_NE(window->Log().find(" Hardware firmwave verion 0A0 is too low.\n"), std::string::npos);
}

class FirmwareGates : public SettingsWorkflow, public ::testing::WithParamInterface<GateCase> {};

TEST_P(FirmwareGates, GatedSettingsAreNeitherReadNorWritten) {
    const GateCase &c = GetParam();
    StartAdapter(c.version);
    // Numbers a gated setting must not pick up, and device values it must not keep.
    for (int option : {13, 14}) adapter->SetSetting(option, 4);
    for (int option : {15, 16}) adapter->SetSetting(option, 1);
    adapter->SetSetting(17, 2);
    adapter->SetSetting(18, 4);
    // With these numbers an ungated read gives volume index 4, both flags on, DTMF threshold 2 and
    // echo depth 4, and every device value starts at 3. A gated setting must instead end at its
    // fixed value: volumes and echo depth at 2, the two flags and DTMF threshold at 0.
    for (const SettingDescription &setting : AllSettings()) setting.device.Set(*session, 3);
    // The user changes every setting the dialog lets through.
    DialogConfirms([](SettingsValues &values) {
        for (const SettingDescription &setting : AllSettings()) {
            // Flags are inverted and levels move one label on, wrapping at the label count, so
            // every setting differs from its device value and each setting the gate leaves must be
            // written.
            const int device = setting.device.Get(values);
            setting.applied.Set(values,
                                setting.kind == SettingKind::Flag
                                    ? !device
                                    : (device + 1) % static_cast<int>(setting.labels.size()));
        }
    });
    RunSettingAction();

    EXPECT_EQ(OptionsRead(), Without(kReadOrder, c.gated)) << adapter->Transcript();
    EXPECT_EQ(session->m_mic_vol_index, c.gated.count(13) ? 2 : 4);
    EXPECT_EQ(session->m_spk_vol_index, c.gated.count(14) ? 2 : 4);
    EXPECT_EQ(session->m_robocall, c.gated.count(15) ? 0 : 1);
    EXPECT_EQ(session->m_dtmfcmd, c.gated.count(16) ? 0 : 1);
    EXPECT_EQ(session->m_dtmfth_index, c.gated.count(17) ? 0 : 2);
    EXPECT_EQ(session->m_aec_depth_index, c.gated.count(18) ? 2 : 4);
    // A gated setting is skipped, not failed, so it produces no Can't get line.
    EXPECT_EQ(window->Log().find("Can't get"), std::string::npos) << window->Log();

    std::vector<int> written;
    for (const auto &frame : FramesOf(kCmdWriteSetting)) written.push_back(frame.option);
    // Gated settings are not written even though the dialog changed them too, and the rest keep
    // kWriteOrder's order.
    EXPECT_EQ(written, Without(kWriteOrder, c.gated));
    EXPECT_NE(WorkerLog().find("\n Set Device parameters done. \n\n"), std::string::npos)
        << WorkerLog();
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareGates, ::testing::ValuesIn(kGateCases),
                         [](const auto &info) { return GateCaseName(info.param); });

TEST_F(SettingsWorkflow, SilentAdapterFallsBackEverywhereAndStillOpensTheDialog) {
    StartAdapter(testing::kOlderVersion);
    session->Settings.ReadCallTimeoutMs = 2;  // sixty-four silent attempts
    adapter->AddFault({.code = kCmdReadSetting,
                       .kind = emulator::FaultKind::kSilence,
                       .times = emulator::kAlways});
    // Every device value starts at 3, which no fallback here uses, so each expectation below shows
    // that a fallback was put in place.
    for (const SettingDescription &setting : AllSettings()) setting.device.Set(*session, 3);
    DialogCancels();
    RunSettingAction();

    EXPECT_TRUE(window->DialogOpened());
    const std::string log = window->Log();
    // The log before the header holds one line per setting, in kReadOrder's order; Echo Depth
    // Control's line ends in Value rather than parameter.
    EXPECT_EQ(log.substr(0, log.find("\n ====> Device Setting \n")),
              " Can't get CID parameter !!!\n"
              " Can't get Ringing Strength parameter !!!\n"
              " Can't get Echo Cancel parameter !!!\n"
              " Can't get Disconnect with dialtone parameter !!!\n"
              " Can't get Reverse after disconnect parameter !!!\n"
              " Can't get LED Debug display parameter !!!\n"
              " Can't get Robocall Block parameter !!!\n"
              " Can't get DTMF Tone Command parameter !!!\n"
              " Can't get DTMF Threshold parameter !!!\n"
              " Can't get Echo Depth Control Value !!!\n"
              " Can't get Media Audio parameter !!!\n"
              " Can't get Hook Speed parameter !!!\n"
              " Can't get Off-hook Power parameter !!!\n"
              " Can't get Dial Plan parameter !!!\n"
              " Can't get MIC Volume parameter !!!\n"
              " Can't get Speaker Volume parameter !!!\n");
    // Two reads of two attempts each, per setting.
    EXPECT_EQ(adapter->CountOf(kCmdReadSetting), 64);

    // The fallbacks are caller ID on, every other flag off, Hook Speed index 2, Off-hook Power 1,
    // Dial Plan and DTMF Threshold 0, and echo depth and both volumes 2. The dialog still opened
    // with these, and cancel wrote none of them.
    EXPECT_EQ(session->m_callerid, 1);
    for (unsigned char flag :
         {session->m_strong_ring, session->m_aec, session->m_dialtone_dis, session->m_reverse_dis,
          session->m_led_display, session->m_a2dp, session->m_robocall, session->m_dtmfcmd}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(session->m_hook_speed_index, 2);
    EXPECT_EQ(session->m_offhook_pwr_index, 1);
    EXPECT_EQ(session->m_dial_plan_index, 0);
    EXPECT_EQ(session->m_dtmfth_index, 0);
    EXPECT_EQ(session->m_aec_depth_index, 2);
    EXPECT_EQ(session->m_mic_vol_index, 2);
    EXPECT_EQ(session->m_spk_vol_index, 2);
    EXPECT_EQ(adapter->CountOf(kCmdWriteSetting), 0);
}

TEST_F(SettingsWorkflow, UnknownNumbersAreReportedAndFallBack) {
    StartAdapter(testing::kOlderVersion);
    // Each unknown number gets one line as its setting is read, so the lines come in read order:
    // options 17 and 18 before 4, 5, 8, 13 and 14. The speaker's 0xFFFFFFFF is printed as the
    // signed number -1.
    adapter->SetSetting(1, 7);  // any non-zero flag is on, silently
    adapter->SetSetting(4, 6);
    adapter->SetSetting(5, 191);
    adapter->SetSetting(8, 3);
    adapter->SetSetting(13, 5);
    adapter->SetSetting(14, 0xFFFFFFFF);
    adapter->SetSetting(17, 3);
    adapter->SetSetting(18, 5);
    DialogCancels();
    RunSettingAction();

    const std::string log = window->Log();
    EXPECT_EQ(log.substr(0, log.find("\n ====> Device Setting \n")),
              " Error: DTMF Threshold unknown 3\n"
              " Error: Echo Depth Control unknown 5\n"
              " Error: Hook Spped count unknown 6\n"
              " Error: Off Hook power unknown 191\n"
              " Error: Dail plan unknown 3\n"
              " Error: MIC Volume unknown 5\n"
              " Error: SPEAKER Volume unknown -1\n");
    // Every unknown number left its setting at the same fallback a failed read gives in the
    // silent-adapter test above.
    EXPECT_EQ(session->m_callerid, 1);
    EXPECT_EQ(session->m_hook_speed_index, 2);
    EXPECT_EQ(session->m_offhook_pwr_index, 1);
    EXPECT_EQ(session->m_dial_plan_index, 0);
    EXPECT_EQ(session->m_mic_vol_index, 2);
    EXPECT_EQ(session->m_spk_vol_index, 2);
    EXPECT_EQ(session->m_dtmfth_index, 0);
    EXPECT_EQ(session->m_aec_depth_index, 2);
    // Cancel sends nothing, also for settings that fell back.
    EXPECT_EQ(adapter->CountOf(kCmdWriteSetting), 0);
}

TEST_F(SettingsWorkflow, ReadThatFailsOnceAndSucceedsOnItsRetryLogsNothing) {
    StartAdapter(testing::kOlderVersion);
    // 10 is Hook Speed's number for index 3, the value checked below once the retry has read it.
    adapter->SetSetting(4, 10);
    // A short reply fails the first read of hook speed and leaves the port closed; the retry
    // reopens it. Caller ID's first read fails with a rejected reply.
    adapter->AddFault({.code = kCmdReadSetting,
                       .kind = emulator::FaultKind::kShortReply,
                       .option = 4,
                       .bytes = 5});
    adapter->AddFault({.code = kCmdReadSetting,
                       .kind = emulator::FaultKind::kOutOfRangeNumber,
                       .option = 1,
                       .value = ParamFail});
    DialogCancels();
    RunSettingAction();

    // Neither failure reaches the log: a setting read correctly on its retry is not reported.
    EXPECT_EQ(window->Log(), "\n ====> Device Setting \n\n Set Device parameters done. \n\n");
    EXPECT_EQ(session->m_hook_speed_index, 3);
    EXPECT_EQ(session->m_callerid, 1);
    // Each failing setting is read again right away: a second 1 goes in front, and a second 4 just
    // before the first, giving ..., 10, 4, 4, 5, ... .
    std::vector<int> expected = kReadOrder;
    expected.insert(expected.begin(), 1);
    expected.insert(std::find(expected.begin(), expected.end(), 4), 4);
    EXPECT_EQ(OptionsRead(), expected);
}

// A setting whose reads fail twice: the reading's cause names it and says what became of its
// reply, as the second read found it; the log keeps its own line only.
struct ReadCauseCase {
    const char *name;
    emulator::FaultRule fault;  // on every read of Hook Speed (option 4)
    const char *cause;          // how the cause begins
    const char *cause_end;      // and how it ends
};

void PrintTo(const ReadCauseCase &c, std::ostream *out) {
    *out << c.name;
}

class ReadCause : public SettingsWorkflow, public ::testing::WithParamInterface<ReadCauseCase> {};

// Every read of Hook Speed fails in the case's way, so it is the only unread setting and the cause
// starts by naming it. Only its Can't get line reaches the window's log. Only silence leaves
// FailCode at kFailNoReply; garbage, short and out-of-range replies leave kFailNone.
TEST_P(ReadCause, NamesTheSettingAndTheFailure) {
    const ReadCauseCase &c = GetParam();
    StartAdapter(testing::kOlderVersion);
    emulator::FaultRule fault = c.fault;
    fault.code = kCmdReadSetting;
    fault.option = 4;
    fault.times = emulator::kAlways;
    adapter->AddFault(fault);
    const SettingsRead read = ReadAllSettings(*session, *session, session->CurVerNum);

    SettingSet hook_speed;
    hook_speed.Add(4);
    EXPECT_EQ(read.unread, hook_speed);
    EXPECT_FALSE(read.unread.Empty());
    EXPECT_EQ(read.cause.rfind(c.cause, 0), 0u) << read.cause;
    EXPECT_TRUE(read.cause.ends_with(c.cause_end)) << read.cause;
    EXPECT_EQ(window->Log(), " Can't get Hook Speed parameter !!!\n");
    // What the exchange recorded stays; the settings steps record nothing of their own.
    EXPECT_EQ(session->FailCode,
              c.fault.kind == emulator::FaultKind::kSilence ? kFailNoReply : kFailNone);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, ReadCause, ::testing::Values(
    ReadCauseCase{"SilentAdapter", {.kind = emulator::FaultKind::kSilence},
                  "reading Hook Speed: the adapter did not answer within ", ", twice"},
    ReadCauseCase{"MalformedReply", {.kind = emulator::FaultKind::kGarbage},
                  "reading Hook Speed: the adapter's reply was malformed: no \"XS\" in its ",
                  " bytes"},
    ReadCauseCase{"ShortReply", {.kind = emulator::FaultKind::kShortReply, .bytes = 5},
                  "reading Hook Speed: the adapter's reply was cut short: 5 of 10 bytes", ""},
    ReadCauseCase{"ValueReadsAsFailure",
                  {.kind = emulator::FaultKind::kOutOfRangeNumber, .value = ParamFail},
                  "reading Hook Speed: the adapter's reply was malformed: the value 0x58535853 "
                  "cannot be told from a failure", ""}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SettingsWorkflow, EveryReadDoneLeavesNoCause) {
    // With a working adapter every setting reads, so the unread set is empty and the cause is the
    // empty string.
    StartAdapter(testing::kOlderVersion);
    const SettingsRead read = ReadAllSettings(*session, *session, session->CurVerNum);
    EXPECT_TRUE(read.unread.Empty());
    EXPECT_EQ(read.cause, "");
}

TEST_F(SettingsWorkflow, PendingBytesAreFlushedBeforeTheFirstRead) {
    StartAdapter(testing::kOlderVersion);
    adapter->SetSetting(1, 0);
    // The first frame's reply comes after its attempt has given up, so one of the two replies
    // (value 0) is left waiting on the open port.
    adapter->AddFault(
        {.code = kCmdReadSetting, .kind = emulator::FaultKind::kLateReply, .delay_ms = 300});
    // This direct read still returns 0, from one of the two replies its attempts brought back.
    ASSERT_EQ(GetDeviceParameters(*session, 1), 0u);
    // Waiting for both frames and then 50 ms more gives the leftover reply time to reach the open
    // port before the action starts.
    ASSERT_TRUE(adapter->WaitForFrames(kCmdReadSetting, 2, std::chrono::seconds(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The leftover reply is only waiting to be read if the port stayed open after this read.
    ASSERT_NE(session->hComm, 0);
    // The adapter now holds 1, so a first read that took the leftover reply would give caller ID
    // 0.
    adapter->SetSetting(1, 1);
    DialogCancels();
    RunSettingAction();
    // Caller ID 1 shows the leftover 0 was flushed, not taken as the answer.
    EXPECT_EQ(session->m_callerid, 1) << adapter->Transcript();
}

}  // namespace
}  // namespace tornelvox
