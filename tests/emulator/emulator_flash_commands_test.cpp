// Erasing, programming, reading and checking the flash through the boot loader's commands, and
// the reset that starts the new firmware.
#include <gtest/gtest.h>

#include <cstddef>

#include "firmware/emulator_marker.h"
#include "tests/emulator/emulator_fixture.h"
#include "tools/jamcrc.h"

namespace tornelvox::emulator::testing {
namespace {

// Builds a 4096-byte page whose byte i is (i * 3 + seed) mod 256. For example, with seed 7, byte
// 100 is 307 mod 256 = 51. Different seeds give different pages, so a page read back from the
// wrong address does not match.
Bytes Pattern(std::uint8_t seed) {
    Bytes page(4096);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 3 + seed);
    return page;
}

// Flash commands are answered only in the boot loader: the line test sees a page read go
// unanswered outside it. So each test here starts with the adapter already entered.
class FlashCommands : public EmulatorTest {
  protected:
    // The base SetUp runs first, then Begin and EnterBootLoader; a failed ASSERT in either stops
    // the test before its body runs.
    void SetUp() override {
        EmulatorTest::SetUp();
        Begin();
        EnterBootLoader();
    }
    // Success is judged only by a full 16-byte reply, not by its content; the tests then check the
    // flash itself through the adapter.
    bool Erase(int step) { return port->Exchange(EraseFrame(step), 16).size() == 16; }
    // The 15-byte reply is counted the same way; what the page did to the flash is checked
    // separately with ReadFlash.
    bool WritePage(std::uint32_t address, const Bytes &page) {
        return port->Exchange(PageWriteFrame(address, page), 15).size() == 15;
    }
};

TEST_F(FlashCommands, EraseStepsClearBlocksAndSectors) {
    ASSERT_TRUE(Erase(2));  // 64 KiB block at 0x20000
    // The neighbouring checks only mean something because the flash on either side of the block
    // starts out not erased.
    EXPECT_EQ(adapter->ReadFlash(0x20000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_NE(adapter->ReadFlash(0x1F000, 4096), Bytes(4096, 0xFF)) << "block before untouched";
    EXPECT_NE(adapter->ReadFlash(0x30000, 4096), Bytes(4096, 0xFF)) << "block after untouched";

    // Zeros go straight into the flash through the adapter, not through the port, filling the
    // sectors at 0xF1000 and 0xF2000. Erasing only the first then shows the erase is exactly one 4
    // KiB sector wide.
    ASSERT_TRUE(adapter->WriteFlash(0xF1000, Bytes(std::size_t{2} * 4096, 0x00)));
    ASSERT_TRUE(Erase(17));  // 4 KiB sector at 0xF1000
    EXPECT_EQ(adapter->ReadFlash(0xF1000, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(adapter->ReadFlash(0xF2000, 4096), Bytes(4096, 0x00));
}

// Programming can only clear bits, so a page written over unerased flash reads back as the old
// byte AND the new one. For example, 0x0F AND 0x35 gives 0x05.
TEST_F(FlashCommands, PageWrittenWithoutEraseComesOutCorrupted) {
    const Bytes page = Pattern(7);
    const Bytes before = adapter->ReadFlash(0x3000, 4096);
    ASSERT_TRUE(WritePage(0x3000, page));
    Bytes expected(4096);
    for (std::size_t i = 0; i < 4096; ++i) expected[i] = before[i] & page[i];
    EXPECT_EQ(adapter->ReadFlash(0x3000, 4096), expected);
    // This guards the test itself: if the flash at 0x3000 were already erased, the AND would equal
    // the page and nothing would be proven.
    EXPECT_NE(expected, page);

    // Erase step 0 must cover 0x3000; after it the same page reads back exactly.
    ASSERT_TRUE(Erase(0));
    ASSERT_TRUE(WritePage(0x3000, page));
    EXPECT_EQ(adapter->ReadFlash(0x3000, 4096), page);
}

// At every page address: the name pages, the parameter page, and image pages inside and outside
// the check value's range, the last one included.
TEST_F(FlashCommands, PageReadPutsPageByteKAtReplyByte15PlusK) {
    // The seed changes per address, so a reply carrying a page left from the previous address
    // fails the comparison.
    std::uint8_t seed = 1;
    for (const std::uint32_t address :
         {0x7D000u, 0x0u, 0x7C000u, 0x7E000u, 0xC8000u, 0xFC000u, 0xFD000u, 0xFF000u}) {
        const Bytes page = Pattern(seed++);
        ASSERT_TRUE(adapter->WriteFlash(address, page));
        const Bytes reply = port->Exchange(PageReadFrame(address), 4110);
        ASSERT_EQ(reply.size(), 4110u) << std::hex << address << adapter->Transcript();
        EXPECT_EQ(Bytes(reply.begin() + 15, reply.end()), Bytes(page.begin(), page.begin() + 4095))
            << std::hex << address;
    }
}

TEST_F(FlashCommands, CheckValueCoversTheFirst125Pages) {
    Bytes flash = adapter->Flash();
    // 0x7D000 is 125 × 4096. Filling with i >> 4 changes the byte every 16 bytes, so a misplaced
    // or truncated range gives a different check value.
    for (std::size_t i = 0; i < 0x7D000; ++i) flash[i] = static_cast<std::uint8_t>(i >> 4);
    ASSERT_TRUE(adapter->WriteFlash(0, Bytes(flash.begin(), flash.begin() + 0x7D000)));
    const auto expected = tools::JamCrcBytes(tools::JamCrc(flash.data(), 0x7D000));

    // The 11-byte verify reply carries the 4-byte check value in bytes 7 to 10.
    Bytes reply = port->Exchange(kVerify, 11);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(Bytes(reply.begin() + 7, reply.end()), Bytes(expected.begin(), expected.end()));

    // A changed page at 0x7D000 leaves the value unchanged, while a changed byte at 0x7CFFF alters
    // it. Together they pin the range to exactly [0, 0x7D000).
    ASSERT_TRUE(adapter->WriteFlash(0x7D000, Bytes(4096, 0x00)));  // outside the range
    EXPECT_EQ(port->Exchange(kVerify, 11), reply);
    ASSERT_TRUE(adapter->WriteFlash(0x7CFFF, Bytes{0x00}));  // last byte inside
    EXPECT_NE(port->Exchange(kVerify, 11), reply);
}

// The reset after an update starts the new firmware only when page 0 has been programmed.
struct ResetCase {
    // Suffix given to each instance's test name.
    const char *name;
    bool erase;
    bool program_page_0;
    // What Version() must report after the reset; the version query's three hex digits must match
    // it when firmware is present.
    std::uint32_t version_after;
    // Whether FirmwarePresent() holds and whether the version reply contains "KQ Version".
    bool firmware;
};

class ResetAfterUpdate : public FlashCommands, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetAfterUpdate, StartsWhatTheFlashHolds) {
    const ResetCase &c = GetParam();
    if (c.erase) {
        ASSERT_TRUE(Erase(0));
    }
    if (c.program_page_0) {
        ASSERT_TRUE(WritePage(0, Pattern(9)));
    }
    EXPECT_EQ(port->Exchange(kResetFirst, 15).size(), 15u);
    EXPECT_EQ(port->Exchange(kResetSecond, 5).size(), 5u);
    // The reset's reply can be read before the emulator has acted on it. Waiting up to kHandled
    // for the second reset frame to be recorded makes the state checks below see its handling.
    ASSERT_TRUE(adapter->WaitForFrames(kCodeResetSecond, 1, kHandled));

    EXPECT_FALSE(adapter->InBootLoader());
    EXPECT_EQ(adapter->Version(), c.version_after);
    EXPECT_EQ(adapter->FirmwarePresent(), c.firmware);
    // Without firmware the emulated adapter still names itself, but reports no version.
    const Bytes reply = port->Exchange(kVersionQuery, 33);
    ASSERT_EQ(reply.size(), 33u);
    const std::string text(reply.begin(), reply.end());
    EXPECT_NE(text.find(kEmulatorMarker), std::string::npos) << text;
    const std::size_t p = text.find("KQ Version");
    if (c.firmware) {
        ASSERT_NE(p, std::string::npos);
        char digits[4];
        // The version is printed as three uppercase hex digits into a 4-byte buffer (three digits
        // plus the terminator). For example, 0x603 becomes "603", compared with the three
        // characters 13 past the start of "KQ Version".
        std::snprintf(digits, sizeof digits, "%03X", c.version_after);
        EXPECT_EQ(text.substr(p + 13, 3), digits);
    } else {
        EXPECT_EQ(p, std::string::npos) << text;
    }
}

// Without an erase the old firmware stays at 0x302. With an erase and page 0 programmed, the new
// 0x603 runs. With an erase but no page 0, no firmware runs, though Version() still reports 0x302.
INSTANTIATE_TEST_SUITE_P(
    Flash, ResetAfterUpdate,
    ::testing::Values(ResetCase{"NoErase", false, false, 0x302, true},
                      ResetCase{"ErasedAndProgrammed", true, true, 0x603, true},
                      ResetCase{"ErasedPage0Empty", true, false, 0x302, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tornelvox::emulator::testing
