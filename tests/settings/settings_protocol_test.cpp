// Reading and writing one setting: the reply checks, the transaction id and the port close after
// a short reply, against a byte-exact peer and against the emulated adapter.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/emulated_adapter.h"
#include "settings/device_settings.h"
#include "tests/support/connect_session.h"
#include "tests/support/peer_port_test.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_peer.h"

namespace tornelvox {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ScriptedPeer;

// ---- The reply scan on its own ----------------------------------------------------------------

struct ParseCase {
    const char *name;
    const char *reply;  // exactly the counted bytes, nothing after them
    std::uint32_t value;
    const char *why;  // the failure's words; empty for a value
};

void PrintTo(const ParseCase &c, std::ostream *out) {
    *out << c.name;
}

class ReplyScan : public ::testing::TestWithParam<ParseCase> {};

// Each reply goes through both ParseSettingReply, which yields only a number with ParamFail for
// any failure, and ScanSettingReply, which also carries the failure's words and code. The cases
// read the value as the four bytes after the six-byte header, lowest byte first. Only the first
// "XS" counts, so a valid frame after a rejected one is still rejected.
TEST_P(ReplyScan, TakesTheValueAfterTheFirstMarkerOnly) {
    const ParseCase &c = GetParam();
    // The bytes sit in a buffer of exactly their size: a scan past the count is a fault the
    // address sanitizer reports.
    const Bytes bytes = FromHex(c.reply);
    auto exact = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    EXPECT_EQ(ParseSettingReply(exact.get(), static_cast<int>(bytes.size())), c.value);
    const SettingResult scanned = ScanSettingReply(exact.get(), static_cast<int>(bytes.size()));
    // A scan converts to true exactly when the parse found a value. Its step code is kFailNoReply
    // for every rejected reply, whether short or malformed, and kFailNone otherwise.
    EXPECT_EQ(static_cast<bool>(scanned), c.value != ParamFail);
    EXPECT_EQ(scanned.step.why, c.why);
    EXPECT_EQ(scanned.step.code, c.value != ParamFail ? kFailNone : kFailNoReply);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Replies, ReplyScan, ::testing::Values(
    ParseCase{"Valid",             "58 53 07 05 EE 04 2C 01 00 00",          300,
        ""},
    ParseCase{"IdAndOptionIgnored","58 53 07 99 EE 77 01 00 00 00",          1,
        ""},
    ParseCase{"FullWidthValue",    "58 53 07 01 EE 01 78 56 34 12",          0x12345678,
        ""},
    ParseCase{"LeadingNoise",      "00 58 58 53 07 01 EE 01 2C 01 00 00",    300,
        ""},
    ParseCase{"MarkerTooLate",     "00 58 53 07 01 EE 01 2C 01 00",          ParamFail,
        "the adapter's reply was malformed: its \"XS\" at byte 1 of 10 leaves no room for the value"},
    ParseCase{"NoMarker",          "53 58 07 01 EE 01 2C 01 00 00",          ParamFail,
        "the adapter's reply was malformed: no \"XS\" in its 10 bytes"},
    ParseCase{"WrongLength",       "58 53 06 01 EE 01 2C 01 00 00",          ParamFail,
        "the adapter's reply was malformed: length 6, not 7"},
    ParseCase{"WrongStatus",       "58 53 07 01 E1 01 2C 01 00 00",          ParamFail,
        "the adapter's reply was malformed: status 0xE1, not 0xEE"},
    ParseCase{"ValidAfterRejected","58 53 06 01 EE 01 58 53 07 01 EE 01 2C 01 00 00", ParamFail,
        "the adapter's reply was malformed: length 6, not 7"},
    ParseCase{"ValueReadsSXSX",    "58 53 07 01 EE 01 53 58 53 58",          ParamFail,
        "the adapter's reply was malformed: the value 0x58535853 cannot be told from a failure"},
    ParseCase{"TooFewBytes",       "58 53 07 01 EE 01 2C 01 00",             ParamFail,
        "the adapter's reply was too short to hold a setting: 9 of 10 bytes"},
    ParseCase{"MarkerInLastByte",  "00 00 00 00 00 00 00 00 00 58",          ParamFail,
        "the adapter's reply was malformed: no \"XS\" in its 10 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(ReplyScanBounds, NegativeOrZeroCountFindsNothing) {
    // The count is checked before any byte is looked at: zero, a negative count and a null buffer
    // all give ParamFail, even where the bytes would otherwise parse as 300.
    const Bytes valid = FromHex("58 53 07 05 EE 04 2C 01 00 00");
    EXPECT_EQ(ParseSettingReply(valid.data(), 0), ParamFail);
    EXPECT_EQ(ParseSettingReply(valid.data(), -5), ParamFail);
    EXPECT_EQ(ParseSettingReply(nullptr, 10), ParamFail);
}

// ---- One read or write against a byte-exact peer ----------------------------------------------

Bytes SettingFrame(int code, int id, std::uint8_t option, std::uint8_t value = 0) {
    // The expected request is built with BuildFrame from the given id, option and value, so the
    // peer can compare the request it receives byte for byte.
    FrameInputs inputs;
    inputs.g_tx_id = id;
    inputs.bOptions = option;
    inputs.bOptionsValue = value;
    unsigned char frame[kMaxFrameSize];
    const std::size_t length = BuildFrame(code, inputs, frame);
    return Bytes(frame, frame + length);
}

class OneSetting : public testing::PeerPortTest {
  protected:
    void SetUp() override {
        PeerPortTest::SetUp();
        // Each test starts from id 7, so an exchange that uses up its id leaves g_tx_id at 8, and
        // one that does not leaves it at 7.
        session.g_tx_id = 7;
    }
};

TEST_F(OneSetting, ReplyWithLeadingNoiseCountedInTwoReadsIsAccepted) {
    // Twelve bytes arrive in two pieces, so the read counts all twelve; the marker is at 2.
    peer.Then(SettingFrame(kCmdReadSetting, 7, 4),
              {FromHex("00 FF 58 53 07"), FromHex("07 EE 04 0A 00 00 00")}, 30);
    peer.Start();
    Open();
    EXPECT_EQ(GetDeviceParameters(session, 4), 10u);
    // RealReadCnt counts both pieces, 5 + 7 = 12 bytes, and the value found after the marker at
    // byte 2 is 10.
    EXPECT_EQ(session.RealReadCnt, 12);
    EXPECT_EQ(session.g_tx_id, 8);
    EXPECT_EQ(peer.Finish(), "");
}

// Status E1 in place of EE makes the parse fail, yet the exchange itself completed: the id is
// still used up and the port stays open.
TEST_F(OneSetting, RejectedReplyStillUsesUpItsId) {
    peer.Then(SettingFrame(kCmdReadSetting, 7, 1), {FromHex("58 53 07 07 E1 01 00 00 00 00")});
    peer.Start();
    Open();
    EXPECT_EQ(GetDeviceParameters(session, 1), ParamFail);
    EXPECT_EQ(session.g_tx_id, 8);
    EXPECT_NE(session.hComm, 0);
    EXPECT_EQ(peer.Finish(), "");
}

// A five-byte reply fails and closes the port while still using up id 7. The next call opens the
// port again on its own and sends id 8, which reads 190.
TEST_F(OneSetting, ShortReplyClosesThePortAndTheRetryReopensIt) {
    peer.Then(SettingFrame(kCmdReadSetting, 7, 5), {FromHex("58 53 07 07 EE")});
    peer.Then(SettingFrame(kCmdReadSetting, 8, 5), {FromHex("58 53 07 08 EE 05 BE 00 00 00")});
    peer.Start();
    Open();
    EXPECT_EQ(GetDeviceParameters(session, 5), ParamFail);
    EXPECT_EQ(session.hComm, 0);
    EXPECT_EQ(session.g_tx_id, 8);
    EXPECT_EQ(GetDeviceParameters(session, 5), 190u);
    EXPECT_NE(session.hComm, 0);
    EXPECT_EQ(peer.Finish(), "");
}

TEST_F(OneSetting, FailedExchangeLeavesTheIdAndThePort) {
    // One byte fails at once; silence fails after the exchange's second attempt.
    peer.Then(SettingFrame(kCmdReadSetting, 7, 2), {FromHex("58")});
    peer.Then(SettingFrame(kCmdReadSetting, 7, 2));
    peer.Then(SettingFrame(kCmdReadSetting, 7, 2));
    peer.Start();
    Open();
    EXPECT_EQ(GetDeviceParameters(session, 2), ParamFail);
    EXPECT_EQ(GetDeviceParameters(session, 2), ParamFail);
    // Neither call used up its id, so all three frames carried 7, and neither failure closed the
    // port, unlike the five-byte reply in the test above.
    EXPECT_EQ(session.g_tx_id, 7);
    EXPECT_NE(session.hComm, 0);
    EXPECT_EQ(peer.Finish(), "");
}

struct WriteCase {
    const char *name;
    std::vector<Bytes> answer;
    std::uint32_t result;
    int id_after;
};

void PrintTo(const WriteCase &c, std::ostream *out) {
    *out << c.name;
}

class OneWrite : public OneSetting, public ::testing::WithParamInterface<WriteCase> {};

// A write succeeds whenever its exchange does, because the reply's content is not checked. Ten
// zero bytes or just three bytes still return 0 and use up the id, while a single byte returns
// ParamFail and leaves the id at 7.
TEST_P(OneWrite, SucceedsExactlyWhenTheExchangeDoes) {
    const WriteCase &c = GetParam();
    peer.Then(SettingFrame(kCmdWriteSetting, 7, 5, 4), c.answer);
    peer.Start();
    Open();
    EXPECT_EQ(SetDeviceParameters(session, 5, 4), c.result);
    EXPECT_EQ(session.g_tx_id, c.id_after);
    EXPECT_EQ(peer.Finish(), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Replies, OneWrite, ::testing::Values(
    WriteCase{"Full",       {FromHex("58 53 07 07 EE 05 04 00 00 00")}, 0,         8},
    WriteCase{"ContentNotExamined", {FromHex("00 00 00 00 00 00 00 00 00 00")}, 0, 8},
    WriteCase{"ThreeBytes", {FromHex("58 53 07")},                      0,         8},
    WriteCase{"OneByte",    {FromHex("58")},                            ParamFail, 7}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// ---- The transaction id on the wire -----------------------------------------------------------

TEST(TransactionId, WrapsToZeroOnTheWireAfter255Exchanges) {
    emulator::EmulatedAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    LinkSession session;
    testing::PointSessionAt(session, adapter.DevicePath());
    session.g_tx_id = 1;
    // Starting at id 1, 255 reads carry ids 1 to 255, and the 256th carries 0 on the wire; the id
    // is byte 3 of each frame.
    for (int i = 0; i < 255; ++i) ASSERT_NE(GetDeviceParameters(session, 1), ParamFail) << i;
    ASSERT_EQ(GetDeviceParameters(session, 1), 1u);
    ClosePort(session);

    std::vector<int> wire_ids;
    for (const emulator::FrameRecord &record : adapter.Frames()) {
        if (record.kind == emulator::RecordKind::kFrame && record.code == kCmdReadSetting) {
            wire_ids.push_back(record.bytes.at(3));
        }
    }
    ASSERT_EQ(wire_ids.size(), 256u);
    EXPECT_EQ(wire_ids.front(), 1);
    EXPECT_EQ(wire_ids[254], 255);
    EXPECT_EQ(wire_ids[255], 0);
    // The session's counter does not wrap; only the byte on the wire goes back to 0. 256 exchanges
    // starting from 1 leave the counter at 257.
    EXPECT_EQ(session.g_tx_id, 257);
}

}  // namespace
}  // namespace tornelvox
