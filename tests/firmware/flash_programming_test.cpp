// Boot loader entry, the name page read and flash programming, step by step against the
// emulated adapter.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/adapter_fixture.h"

namespace tornelvox::testing {
namespace {

using emu::FaultKind;
using emu::FaultRule;

// " Exp:" and " Got:" lines of the check value dump.
std::string DumpLines(const std::string &headline, const std::vector<int> &got) {
    // DumpLines builds two rows: " Exp:" always shows the four FW_CRC bytes, and " Got:" shows the
    // bytes passed in. Each byte prints as "%02X " (for example 0x3A gives "3A "), so 16 chars is
    // ample room.
    char text[16];
    std::string lines = headline + " Exp:";
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text, sizeof text, "%02X ", FW_CRC[i]);
        lines += text;
    }
    lines += "\n Got:";
    for (const int byte : got) {
        // A negative entry marks a check value byte that never arrived; it prints as "--" so the
        // dump keeps its width.
        if (byte < 0) {
            lines += "-- ";
        } else {
            std::snprintf(text, sizeof text, "%02X ", byte);
            lines += text;
        }
    }
    return lines + "\n";
}

// The check value the emulator reports when told to corrupt it.
std::vector<int> CorruptedCheckValue() {
    std::vector<int> got;
    got.reserve(4);
    // XOR with the nonzero 0x5A changes every byte, so no corrupted byte can equal its FW_CRC
    // byte. For example 0x12 becomes 0x48.
    for (int i = 0; i < 4; ++i) got.push_back(FW_CRC[i] ^ 0x5A);
    return got;
}

// FailureCase describes one scripted failure. faults go to the emulator, fail_code must end up in
// session.FailCode, and log_tail must match the end of the log. boot_loader_never_answers is
// passed to StartAdapter.
struct FailureCase {
    const char *name;
    std::vector<FaultRule> faults;
    int fail_code;
    std::string log_tail;  // how the log ends; empty: nothing is logged at all
    bool boot_loader_never_answers = false;
    // Shorter read calls for the cases that wait out a verify reply: a verify allows a hundred
    // calls of silence per chunk.
    int read_call_ms = 20;
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

// write_dots is the full writing line, for cases that fail only after every image page is written.
// verified prefixes the cases whose first check value read succeeded.
std::vector<FailureCase> FailureCases() {
    const std::string write_dots = " Write flash " + Repeat('.', 63);
    const std::string verified = " Verify flash ... Done\n";
    return {
        {"ProbeSilentAroundReboot", {{.code = kCmdProbe, .times = emu::kAlways}}, kFailProbe, ""},
        {"HandshakeNeverAnswered", {}, kFailHandshake, "", true},
        {"FirstWriteEnable",
         {{.code = kCmdWriteEnableFirst, .times = 2}},
         kFailWriteEnableFirst,
         " Check Device ...\n\t Device BT address : 3A7\n Fail on EN_FLASH_WR_1\n"},
        {"SecondWriteEnableStep",
         {{.code = kCmdWriteEnableSecond, .kind = FaultKind::kOneByteReply}},
         kFailWriteEnableSecond,
         "3A7\n Fail on EN_FLASH_WR_2\n"},
        {"WriteEnableRepeated",
         {{.code = kCmdWriteEnableFirst, .kind = FaultKind::kOneByteReply, .skip = 1}},
         kFailWriteEnableRepeated,
         "3A7\n Fail on EN_FLASH_WR_1\n"},
        {"EraseStep",
         {{.code = kCmdEraseStep, .kind = FaultKind::kOneByteReply, .skip = 4}},
         kFailEraseStep,
         "\n Erase flash .....\n Fail on flash 4\n"},
        {"ImagePage",
         {{.code = kCmdWriteImagePage,
           .kind = FaultKind::kPageWriteFails,
           .page = 26,
           .times = emu::kAlways}},
         kFailImagePage,
         " Write flash ......\n Fail to write flash add 1a\n"},
        {"NamePage",
         {{.code = kCmdWriteNamePage, .kind = FaultKind::kPageWriteFails, .times = emu::kAlways}},
         kFailNamePage,
         write_dots + " Fail to write BT info\n"},
        {"PageZero",
         {{.code = kCmdWriteImagePage,
           .kind = FaultKind::kPageWriteFails,
           .page = 0,
           .times = emu::kAlways}},
         kFailPageZero,
         write_dots + "\n Fail to write flash add 0\n"},
        {"VerifyExchange",
         {{.code = kCmdReadCheckValue, .kind = FaultKind::kOneByteReply}},
         kFailCheckValueRead,
         write_dots + " Done\n Verify flash ... Fail to verify flash\n",
         false,
         10},
        {"SecondVerifyExchange",
         {{.code = kCmdReadCheckValue, .kind = FaultKind::kWrongCheckValue},
          {.code = kCmdReadCheckValue, .kind = FaultKind::kOneByteReply, .skip = 1}},
         kFailCheckValueRead,
         verified + DumpLines(" !!!!! CRC error !!!!! \n", CorruptedCheckValue()) +
             " Fail to verify flash\n",
         false,
         10},
        {"CheckValueTwice",
         {{.code = kCmdReadCheckValue, .kind = FaultKind::kWrongCheckValue, .times = 2}},
         kFailCheckValueMismatch,
         verified + DumpLines(" !!!!! CRC error !!!!! \n", CorruptedCheckValue()) +
             DumpLines(" !!!!! CRC second check error !!!!! \n", CorruptedCheckValue())},
        // A verify reply that stops before the check value never passes, whatever an earlier
        // reply left in the capture window.
        {"CheckValueNotDelivered",
         {{.code = kCmdReadCheckValue,
           .kind = FaultKind::kShortReply,
           .times = emu::kAlways,
           .bytes = 9}},
         kFailCheckValueMismatch,
         verified + DumpLines(" !!!!! CRC error !!!!! \n", {FW_CRC[0], FW_CRC[1], -1, -1}) +
             DumpLines(" !!!!! CRC second check error !!!!! \n", {FW_CRC[0], FW_CRC[1], -1, -1}),
         false,
         10},
    };
}

class ProgrammingFailure : public AdapterTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case starts the adapter, plants its faults, sets the read timeout and the running flag, and
// then runs the three steps. FailCode and the log tail identify which step stopped the run.
TEST_P(ProgrammingFailure, SetsItsFailCodeAndLogsItsLine) {
    const FailureCase &c = GetParam();
    auto &adapter = StartAdapter({.boot_loader_never_answers = c.boot_loader_never_answers});
    for (const FaultRule &rule : c.faults) adapter.AddFault(rule);
    // The timeout is stored before any step runs. At 10 ms, the hundred silent calls a verify
    // waits out cost 1 s per chunk instead of 2 s at the default 20 ms.
    session.Settings.ReadCallTimeoutMs.store(c.read_call_ms);
    // The progress tests cancel programming by clearing this flag, so it must be set before the
    // run starts.
    session.ThreadRunning.store(true);

    // The && chain stops at the first step that fails, so later steps neither run nor log.
    const bool programmed = Set2Boot(session) && GetID(session, 1) && ProgramDevice(session);

    EXPECT_FALSE(programmed);
    EXPECT_EQ(session.FailCode, c.fail_code);
    const std::string log = Log();
    // An empty tail means the log must be entirely empty. This holds for the probe and handshake
    // cases, which fail before anything is logged.
    if (c.log_tail.empty()) {
        EXPECT_EQ(log, "");
    } else {
        // Asserting first stops the test before substr gets a start past the log's end, which
        // would throw.
        ASSERT_GE(log.size(), c.log_tail.size()) << log;
        EXPECT_EQ(log.substr(log.size() - c.log_tail.size()), c.log_tail) << log;
    }
}

// Test names come from the case names, for example
// Steps/ProgrammingFailure.SetsItsFailCodeAndLogsItsLine/ImagePage.
INSTANTIATE_TEST_SUITE_P(Steps, ProgrammingFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A first check value that differs and a second that matches: programmed, FailCode stays
// kFailCheckValueMismatch.
TEST_F(AdapterTest, CheckValueMismatchThenMatchSucceedsWithFailCodeKept) {
    // A single kWrongCheckValue fault corrupts only the first check value read, so the second read
    // matches.
    auto &adapter = StartAdapter();
    adapter.AddFault({.code = kCmdReadCheckValue, .kind = FaultKind::kWrongCheckValue});
    session.ThreadRunning.store(true);

    ASSERT_TRUE(Set2Boot(session) && GetID(session, 1));
    EXPECT_TRUE(ProgramDevice(session));
    EXPECT_EQ(session.FailCode, kFailCheckValueMismatch);
    const std::string log = Log();
    const std::string tail =
        " Verify flash ... Done\n" + DumpLines(" !!!!! CRC error !!!!! \n", CorruptedCheckValue());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    // Exactly two reads show one retry after the mismatch and no further attempts.
    EXPECT_EQ(adapter.CountOf(kCmdReadCheckValue), 2);
}

// NamePageCase pairs a firmware version with the flash address its name page read must ask for.
struct NamePageCase {
    int version;
    std::uint32_t read_address;
};

// The version prints in hex, for example 0x2ff, so each instantiation is named after its version.
void PrintTo(const NamePageCase &c, std::ostream *os) {
    *os << std::hex << "0x" << c.version;
}

// The flash address the last page read frame sent to the adapter asked for; 0 for none.
std::uint32_t LastPageReadAddress(const emu::EmulatedAdapter &adapter) {
    // Every page read frame overwrites address, so the last one wins. With no read frame at all
    // the result stays 0.
    std::uint32_t address = 0;
    for (const emu::FrameRecord &record : adapter.Frames()) {
        if (record.kind != emu::RecordKind::kFrame || record.code != kCmdReadPage) continue;
        // Shorter frames are skipped so that indexes 8 to 11 exist.
        if (record.bytes.size() < 12) continue;
        // The bytes are little-endian: 00 D0 0F 00 gives 0xFD000. Byte 11 is cast so that a value
        // of 0x80 or more shifts into an unsigned result rather than a signed int.
        address = record.bytes[8] | record.bytes[9] << 8 | record.bytes[10] << 16 |
                  static_cast<std::uint32_t>(record.bytes[11]) << 24;
    }
    return address;
}

class NamePageLocation : public AdapterTest, public ::testing::WithParamInterface<NamePageCase> {};

TEST_P(NamePageLocation, FollowsTheFirmwareVersion) {
    // The version is given both to the emulator and to session.CurVerNum, so the adapter and the
    // program agree on it.
    auto &adapter = StartAdapter({.version = static_cast<std::uint32_t>(GetParam().version)});
    session.CurVerNum = GetParam().version;
    ASSERT_TRUE(Set2Boot(session));

    ASSERT_TRUE(GetID(session, 1)) << Log();
    EXPECT_EQ(LastPageReadAddress(adapter), GetParam().read_address);
    // A default AdapterConfig holds the address the emulator starts with, which GetID must copy
    // into BT_ADD.
    const emu::AdapterConfig defaults;
    EXPECT_TRUE(
        std::equal(defaults.bt_address.begin(), defaults.bt_address.end(), session.BT_ADD.begin()));
    EXPECT_EQ(Log(), " Check Device ...\n\t Device BT address : 3A7\n");

    // The read frame carries the address little-endian after its sub-command.
    for (const emu::FrameRecord &record : adapter.Frames()) {
        if (record.kind != emu::RecordKind::kFrame || record.code != kCmdReadPage) continue;
        ASSERT_GE(record.bytes.size(), 12u);
        const std::uint32_t sent = record.bytes[8] | record.bytes[9] << 8 | record.bytes[10] << 16 |
                                   record.bytes[11] << 24;
        EXPECT_EQ(sent, GetParam().read_address);
    }
}

// 0x2FF and 0x300 straddle the version at which the read address moves from 0x7D000 to 0xFD000.
INSTANTIATE_TEST_SUITE_P(Versions, NamePageLocation,
                         ::testing::Values(NamePageCase{0x2FF, 0x7D000},
                                           NamePageCase{0x300, 0xFD000}));

TEST_F(AdapterTest, AddressLineShowsTheNamePageDigits) {
    // With bytes AB CD 11 22 33 44 the line shows DAB. Its digits appear only in the first two
    // bytes.
    StartAdapter({.bt_address = {0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44}});
    ASSERT_TRUE(Set2Boot(session));
    ASSERT_TRUE(GetID(session, 1));
    EXPECT_EQ(Log(), " Check Device ...\n\t Device BT address : DAB\n");
    const unsigned char expected[6] = {0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(session.BT_ADD.data(), expected, 6), 0);
}

// With copy flag 0, BT_ADD keeps kDefaultAddress although the adapter holds AB CD 11 22 33 44.
TEST_F(AdapterTest, OnlyCopyFlagOneTakesTheAddress) {
    StartAdapter({.bt_address = {0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44}});
    ASSERT_TRUE(Set2Boot(session));
    ASSERT_TRUE(GetID(session, 0));
    EXPECT_EQ(std::memcmp(session.BT_ADD.data(), kDefaultAddress.data(), 6), 0);
    // The line shows the address held, which the new name page would carry.
    EXPECT_EQ(Log(), " Check Device ...\n\t Device BT address : 100\n");
}

TEST_F(AdapterTest, ErasedNameMeansNoStoredAddress) {
    auto &adapter = StartAdapter();
    // FF FF, as erased flash reads, written six bytes into the page at 0xFD000, makes GetID report
    // no stored address and fail.
    ASSERT_TRUE(adapter.WriteFlash(0xFD006, {0xFF, 0xFF}));
    ASSERT_TRUE(Set2Boot(session));
    EXPECT_FALSE(GetID(session, 1));
    EXPECT_EQ(Log(), " Check Device ...\n\t Device has NO stored BT address. \n");
    EXPECT_EQ(std::memcmp(session.BT_ADD.data(), kDefaultAddress.data(), 6), 0);
}

TEST_F(AdapterTest, FailedPageReadLogsNothingMore) {
    auto &adapter = StartAdapter();
    // A reply cut to 20 bytes makes GetID fail right after " Check Device ...", logging nothing
    // more and leaving BT_ADD untouched.
    adapter.AddFault({.code = kCmdReadPage, .kind = FaultKind::kShortReply, .bytes = 20});
    ASSERT_TRUE(Set2Boot(session));
    EXPECT_FALSE(GetID(session, 1));
    EXPECT_EQ(Log(), " Check Device ...\n");
    EXPECT_EQ(std::memcmp(session.BT_ADD.data(), kDefaultAddress.data(), 6), 0);
}

TEST_F(AdapterTest, HandshakeRecoveredByBursts) {
    // The emulator answers the handshake only after the recovery bursts. Set2Boot must still end
    // with exactly one wake-up and one boot loader entry.
    auto &adapter = StartAdapter({.handshake_only_after_recovery = true});
    EXPECT_TRUE(Set2Boot(session));
    EXPECT_TRUE(adapter.InBootLoader());
    const std::vector<int> codes = Received();
    // 1, 2 unanswered twice, the bursts (3 x 200, 5, 4 x 100), 2 answered, 6.
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes.front(), kCmdProbe);
    EXPECT_EQ(adapter.CountOf(kCmdWakeUp), 1);
    EXPECT_EQ(adapter.CountOf(kCmdEnterBootLoader), 1);
    EXPECT_EQ(codes.back(), kCmdEnterBootLoader);
}

// ParameterCase gives the offset in the page at 0x7E000 where a ten-byte record ending in 'X' 'S'
// is planted, and whether GetParam should find it.
struct ParameterCase {
    const char *name;
    int record_offset;  // page byte where the record is planted; -1: none
    bool found;
};

void PrintTo(const ParameterCase &c, std::ostream *os) {
    *os << c.name;
}

class ParameterRecord : public AdapterTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterRecord, IsFoundAtEitherStart) {
    auto &adapter = StartAdapter();
    const std::vector<std::uint8_t> record = {1, 2, 3, 4, 5, 6, 7, 8, 'X', 'S'};
    if (GetParam().record_offset >= 0) {
        ASSERT_TRUE(adapter.WriteFlash(0x7E000 + GetParam().record_offset, record));
    }
    ASSERT_TRUE(Set2Boot(session));
    // Params is zeroed first, so the record bytes or the 0xFF bytes expected afterwards must have
    // been written by the call.
    std::memset(session.Params, 0, sizeof session.Params);

    // The namespace is spelled out because inside the test body the fixture's own GetParam()
    // returns the case.
    EXPECT_EQ(tornelvox::GetParam(session), 1);
    EXPECT_EQ(LastPageReadAddress(adapter), 0x7E000u);
    // GetParam returns 1 even when no record is found; only bParam tells whether one was.
    EXPECT_EQ(session.bParam, GetParam().found ? 1 : 0);
    const std::vector<std::uint8_t> held(session.Params, session.Params + sizeof session.Params);
    // The comparison only passes if Params spans exactly ten bytes. With no record, all ten are
    // 0xFF, as an erased page reads.
    EXPECT_EQ(held, GetParam().found ? record : std::vector<std::uint8_t>(10, 0xFF));
}

// Offsets 500 and 501 are the two starts at which the record must be found.
INSTANTIATE_TEST_SUITE_P(Pages, ParameterRecord,
                         ::testing::Values(ParameterCase{"AtItsPlace", 500, true},
                                           ParameterCase{"OneByteLater", 501, true},
                                           ParameterCase{"Absent", -1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AdapterTest, ParameterPageReadCutShortFails) {
    auto &adapter = StartAdapter();
    // The parameter page read goes out in the same bytes as any page read, which the adapter
    // knows as kCmdReadPage.
    adapter.AddFault({.code = kCmdReadPage, .kind = FaultKind::kShortReply, .bytes = 600});
    ASSERT_TRUE(Set2Boot(session));
    // bParam is preset to 1 so the test shows that a failed read clears it.
    session.bParam = 1;
    // A reply cut to 600 bytes makes GetParam return 0 and fill Params with 0xFF.
    EXPECT_EQ(tornelvox::GetParam(session), 0);
    EXPECT_EQ(session.bParam, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(session.Params, session.Params + 10),
              std::vector<std::uint8_t>(10, 0xFF));
}

}  // namespace
}  // namespace tornelvox::testing
