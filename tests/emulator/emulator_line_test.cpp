// The line itself: links, closing and reopening the port, unplugging, idling without spinning,
// pacing, counters and the transcript.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/emulator/emulator_fixture.h"
#include "tests/support/temporary_folder.h"

namespace tornelvox::emulator::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// CLOCK_PROCESS_CPUTIME_ID counts every thread of this process, so work done by the emulator's
// threads while the test thread sleeps is included. The call's return value is not checked.
std::chrono::nanoseconds ProcessCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// CPU time the whole process spends while the test thread sleeps for `idle`.
std::chrono::nanoseconds CpuWhileIdle(milliseconds idle) {
    // The test thread is asleep between the two readings, so nearly all the CPU time measured
    // belongs to other threads. The limit of 20 ms is 20% of a 100 ms idle, or 10% of a 200 ms
    // one.
    const auto before = ProcessCpuTime();
    std::this_thread::sleep_for(idle);
    return ProcessCpuTime() - before;
}

TEST_F(EmulatorTest, LinkPointsAtTheLineAndGoesAwayOnStop) {
    Begin();
    const ::tornelvox::testing::TemporaryFolder temporary("emulator-link");
    ASSERT_FALSE(temporary.path().empty());
    const std::filesystem::path &folder = temporary.path();
    // The link sits in a private temporary folder, so the test never touches a real device node.
    const std::filesystem::path link = folder / "cu.usbserial-1410";

    ASSERT_TRUE(adapter->LinkAt(link.string()));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), adapter->DevicePath());
    // A port opened through the link reaches the same line; the probe's 8-byte answer shows it.
    SlavePort via_link(link.string());
    EXPECT_EQ(via_link.Exchange(kProbe, 8).size(), 8u);

    adapter->Stop();
    // symlink_status looks at the link itself; plain exists would follow a dangling link and
    // report it absent even if it had been left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(folder);
}

// An unplugged adapter's node goes away, as a USB serial node does. A link left behind would
// point at a pseudo-terminal number the system gives to the next one opened, perhaps another
// process's adapter, and a retry through it would talk to that one.
TEST_F(EmulatorTest, LinkGoesWithTheUnplugAndComesBackWithTheReplug) {
    const ::tornelvox::testing::TemporaryFolder temporary("emulator-link");
    ASSERT_FALSE(temporary.path().empty());
    const std::filesystem::path &folder = temporary.path();
    const std::filesystem::path link = folder / "cu.usbserial-1410";
    const auto link_exists = [&] {
        return std::filesystem::exists(std::filesystem::symlink_status(link));
    };
    EmulatedAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    ASSERT_TRUE(adapter.LinkAt(link.string()));
    // The fault makes the adapter unplug when it receives a probe, so that probe goes unanswered.
    adapter.AddFault({.code = kCodeProbe, .kind = FaultKind::kUnplug});
    EXPECT_TRUE(SlavePort(link.string()).Exchange(kProbe, 8).empty());
    EXPECT_FALSE(adapter.Plugged());
    EXPECT_FALSE(link_exists()) << "unplugged by a fault";

    ASSERT_TRUE(adapter.Replug());
    // DevicePath is read after Replug, so the link must point at the node as it is after
    // replugging.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), adapter.DevicePath());
    EXPECT_EQ(SlavePort(link.string()).Exchange(kProbe, 8).size(), 8u);

    adapter.Unplug();
    EXPECT_FALSE(link_exists()) << "unplugged";
    std::filesystem::remove_all(folder);
}

// A second adapter plugged into the same socket: the link names it as soon as the first one is
// unplugged, before anyone sees the hang-up. Each adapter's device-tree entry goes and comes
// with its node, carrying its USB serial number.
TEST_F(EmulatorTest, SecondAdapterTakesOverTheLinkAndEachKeepsItsDeviceTreeEntry) {
    const ::tornelvox::testing::TemporaryFolder temporary("emulator-link");
    ASSERT_FALSE(temporary.path().empty());
    const std::filesystem::path &folder = temporary.path();
    const std::filesystem::path link = folder / "cu.usbserial-1410";
    const std::filesystem::path tree = folder / "sys";
    // Follows the fake tree's class/tty/<node>/device link to its USB directory and reads the
    // serial file. A missing entry makes canonical fail, giving "(no entry)". A missing or empty
    // serial file leaves the text empty.
    const auto serial_of = [&](const std::string &node) {
        const auto device =
            tree / "class" / "tty" / std::filesystem::path(node).filename() / "device";
        std::error_code error;
        const auto usb = std::filesystem::canonical(device, error).parent_path();
        if (error) return std::string("(no entry)");
        std::ifstream in(usb / "serial");
        std::string serial;
        std::getline(in, serial);
        return serial;
    };
    EmulatedAdapter first({.usb_serial = "A1"});
    EmulatedAdapter second({.bt_address = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB}});
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(first.ListInDeviceTree(tree.string()));
    ASSERT_TRUE(second.ListInDeviceTree(tree.string()));
    ASSERT_TRUE(first.LinkAt(link.string()));
    EXPECT_EQ(serial_of(first.DevicePath()), "A1");
    EXPECT_EQ(serial_of(second.DevicePath()), "") << "a bridge without a serial number";
    // Once first is unplugged, second takes over the link in its place.
    first.PlugInAfterUnplug(second);
    first.AddFault({.code = kCodeProbe, .kind = FaultKind::kUnplug});

    EXPECT_TRUE(SlavePort(link.string()).Exchange(kProbe, 8).empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), second.DevicePath());
    EXPECT_EQ(SlavePort(link.string()).Exchange(kProbe, 8).size(), 8u);
    // Only the probe sent after the takeover reached second; the one that unplugged first did not.
    EXPECT_EQ(second.CountOf(kCodeProbe), 1);
    // DevicePath still names the unplugged node, which lets the test check that the node's tree
    // entry is gone.
    const std::string unplugged_node = first.DevicePath();
    EXPECT_EQ(serial_of(unplugged_node), "(no entry)");

    second.Unplug();
    // Second is unplugged before first is replugged, so first's node and its tree entry, with
    // serial A1, come back on their own.
    ASSERT_TRUE(first.Replug());
    EXPECT_EQ(serial_of(first.DevicePath()), "A1");
    first.Stop();
    second.Stop();
    std::filesystem::remove_all(folder);
}

TEST_F(EmulatorTest, LineStaysUpWhileThePortIsClosed) {
    Begin();
    port->Close();
    // Closing the port must neither count as an unplug nor set the emulator busy-looping while no
    // one holds the line open.
    EXPECT_LT(CpuWhileIdle(milliseconds(100)), milliseconds(20));
    SlavePort reopened(adapter->DevicePath());
    EXPECT_EQ(reopened.Exchange(kProbe, 8).size(), 8u);
    EXPECT_TRUE(adapter->Plugged());
}

TEST_F(EmulatorTest, UnplugHangsUpTheUtilitySide) {
    Begin();
    EXPECT_EQ(port->Exchange(kProbe, 8).size(), 8u);
    adapter->Unplug();
    EXPECT_FALSE(adapter->Plugged());
    // After a hang-up, either end of file (0) or an error (-1) is accepted from the read.
    const long result = port->ReadOnce(milliseconds(200));
    EXPECT_TRUE(result == 0 || result == -1) << "read gives end of file or an error: " << result;
    EXPECT_FALSE(port->Write(kProbe));
    // A fresh open of the old node must not reach a working adapter either.
    EXPECT_FALSE(SlavePort(adapter->DevicePath()).Exchange(kProbe, 8).size() == 8u);
}

TEST_F(EmulatorTest, IdlesWithoutSpinning) {
    Begin();
    EXPECT_LT(CpuWhileIdle(milliseconds(200)), milliseconds(20)) << "port open, line quiet";
    // A frame's first bytes with nothing after them: the emulator must wait for the rest without
    // polling.
    ASSERT_TRUE(port->Write({0x58, 0x53}));  // a partial frame waiting for its rest
    EXPECT_LT(CpuWhileIdle(milliseconds(200)), milliseconds(20)) << "partial frame pending";
    adapter->Unplug();
    EXPECT_LT(CpuWhileIdle(milliseconds(200)), milliseconds(20)) << "after unplugging";
}

TEST_F(EmulatorTest, NeverReadingAdapterLeavesInputOnTheLineWithoutSpinning) {
    Begin({.never_reads = true});
    ASSERT_TRUE(port->Write(kProbe));
    EXPECT_TRUE(port->Read(8, milliseconds(100)).empty()) << "nothing is answered";
    EXPECT_LT(CpuWhileIdle(milliseconds(200)), milliseconds(20)) << "input waiting unread";
    // With never_reads set, the probe's bytes stay on the line, so none are counted and no frame
    // is recorded.
    EXPECT_EQ(adapter->BytesReceived(), 0u);
    EXPECT_TRUE(adapter->Frames().empty()) << adapter->Transcript();
    adapter->Unplug();
    EXPECT_FALSE(adapter->Plugged());
}

TEST_F(EmulatorTest, PacedLineTakesItsLineTime) {
    Begin({.line_baud = 9600});
    const auto start = Clock::now();
    EXPECT_EQ(port->Exchange(kVersionQuery, 33).size(), 33u);
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(adapter->WaitForFrames(kCodeVersion, 1, kHandled));
    EXPECT_EQ(adapter->BytesReceived(), 2u);
    EXPECT_EQ(adapter->BytesSent(), 33u);
    // At 9600 baud and ten bits per byte the line carries 960 bytes per second. The 2-byte query
    // plus the 33-byte reply makes 35 bytes, or about 36.5 ms. The wall time allows 2 ms of slack
    // below that.
    const auto line_time = adapter->LineTime();  // 35 bytes at 960 bytes per second
    EXPECT_NEAR(std::chrono::duration<double>(line_time).count(), 35.0 / 960.0, 1e-6);
    EXPECT_GE(elapsed, line_time - milliseconds(2));
}

TEST_F(EmulatorTest, UnpacedLineCountsBytesAtTheReferenceRate) {
    Begin();
    // The page read is not answered outside the boot loader, but its bytes are still counted. Its
    // 12 bytes plus the query's 2 make the 14 received.
    EXPECT_EQ(port->Exchange(PageReadFrame(0), 4110).size(), 0u) << "not in the boot loader";
    EXPECT_EQ(port->Exchange(kVersionQuery, 33).size(), 33u);
    // The reply can be read before the emulator has counted it: wait until it has.
    ASSERT_TRUE(adapter->WaitForFrames(kCodeVersion, 1, kHandled));
    EXPECT_EQ(adapter->BytesReceived(), 14u);
    EXPECT_EQ(adapter->BytesSent(), 33u);
    // 14 bytes received plus 33 sent make 47. At 11520 bytes per second, which is 115200 baud at
    // ten bits per byte, that takes about 4.08 ms.
    EXPECT_NEAR(std::chrono::duration<double>(adapter->LineTime()).count(), 47.0 / 11520.0, 1e-6);
}

TEST_F(EmulatorTest, TranscriptShowsDirectionCodeAndAbbreviatedBytes) {
    Begin();
    EnterBootLoader();
    ASSERT_EQ(port->Exchange(PageReadFrame(0xFD000), 4110).size(), 4110u);
    // A lone stray byte that starts no frame; the transcript must list it as unexpected.
    ASSERT_TRUE(port->Write({0x77}));
    EXPECT_EQ(port->Exchange(kProbe, 8).size(), 8u);
    const std::string transcript = adapter->Transcript();
    // Each line starts with a direction arrow and a bracketed code. A short frame is written out
    // whole with its line end, while the 4110-byte page reply appears only as its length.
    EXPECT_NE(transcript.find("-> [1] 01 E0 FC 01 00\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("<- [18] 04 0E"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("(4110 bytes)"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("?? unexpected 77"), std::string::npos) << transcript;
}

}  // namespace
}  // namespace tornelvox::emulator::testing
