// Candidate names, the probe and the search over a folder of device links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "serial/serial_link.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temporary_folder.h"

namespace tornelvox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FromHex;
using testing::ScriptedPeer;

// The rows accept "cu." names with a usb tail after the dot and ttyUSB/ttyACM names that end in
// digits only. They refuse bare prefixes ("cu.usb", "ttyUSB"), wrong case, "tty." names, trailing
// non-digits and the empty name.
TEST(CandidateNames, FollowTheUsbSerialNamingRule) {
    const std::pair<const char *, bool> cases[] = {
        {"cu.usbserial-1410", true},
        {"cu.usbmodem14101", true},
        {"cu.wchusbserial1410", true},
        {"cu.usb0", true},
        {"cu.usb", false},
        {"cu.USBserial", false},
        {"tty.usbserial-1410", false},
        {"cu.Bluetooth-Incoming-Port", false},
        {"cu.u", false},
        {"", false},
        {"ttyUSB0", true},
        {"ttyACM12", true},
        {"ttyUSB", false},
        {"ttyUSB0x", false},
        {"ttyS0", false},
        {"usbcu.usbx", false},
    };
    // The name is streamed into the failure message because the loop hides which row failed.
    for (auto [name, candidate] : cases) EXPECT_EQ(CheckName(name), candidate) << name;
}

// The frame of code; the probe's and the reset's frames read no inputs.
Bytes FrameOf(int code) {
    // BuildFrame fills the buffer and returns the length it used, so the copy holds just that
    // prefix. The frame's size is whatever BuildFrame encodes for this code with default inputs.
    unsigned char frame[kMaxFrameSize];
    return Bytes(frame, frame + BuildFrame(code, FrameInputs{}, frame));
}

// The peer sends kProbeAnswer after a probe frame. It sends kResetAnswer after the first reset
// frame and kResetDone after the second, as ScriptReboot and the tests below script them.
const Bytes kProbeAnswer = FromHex("04 0E 05 01 E0 FC 00 00");
const Bytes kResetAnswer = FromHex("04 0E 0C 01 E0 FC 00 00 00 00 00 00 00 00 00");
const Bytes kResetDone = FromHex("04 0E 02 01 00");

// The reset request answered, or met with silence (two attempts per frame).
void ScriptReboot(ScriptedPeer &peer, bool answered) {
    // Each round expects the first and then the second reset frame. Unanswered, each frame is
    // expected twice, once more after the silence. An answered reboot therefore takes 2×2 = 4
    // frames and a silent one 2×2×2 = 8.
    for (int round = 0; round < 2; ++round) {
        for (int code : {kCmdResetFirst, kCmdResetSecond}) {
            if (answered) {
                peer.Then(FrameOf(code), {code == kCmdResetFirst ? kResetAnswer : kResetDone});
            } else {
                peer.Then(FrameOf(code));
                peer.Then(FrameOf(code));
            }
        }
    }
}

// Each test gets a fresh temporary folder as the device directory, so it controls exactly which
// links the search sees. The recording window captures every message the session prints.
class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.InstallAsMessageSink(session);
        session.Settings.ReadCallTimeoutMs = 25;  // room for a peer thread on a busy machine
        ASSERT_FALSE(temporary_.path().empty());
        folder_ = temporary_.path().string();
        session.Settings.DeviceDirectory = folder_;
    }
    // The link's target need not exist. The returned full path is the form in which the search
    // names the node in its log and in ComPortName.
    std::string Link(const std::string &name, const std::string &target) {
        std::string path = folder_ + "/" + name;
        fs::create_symlink(target, path);
        return path;
    }
    const testing::TemporaryFolder temporary_{"tornelvox-dev"};
    std::string folder_;
    testing::RecordingWindow window_;
    LinkSession session;
};

// The adapter answers the probe and then the reboot, so finding it costs one probe and one reboot.
TEST_F(Search, FindsTheDeviceThatAnswersAndClosesThePort) {
    ScriptedPeer adapter;
    adapter.Then(FrameOf(kCmdProbe), {kProbeAnswer});
    ScriptReboot(adapter, true);
    adapter.Start();
    const std::string path = Link("cu.usbserial-1410", adapter.Path());
    Link("tty.usbserial-1410", "/nonexistent");  // not a candidate: never opened
    // Sorted by name, "cu.usbmodem-gone" comes before "cu.usbserial-1410". It is tried first and
    // fails to open, so the log holds its lines before the found device's lines, which is why the
    // check below searches rather than matching the whole log.
    Link("cu.usbmodem-gone", "/nonexistent");    // a candidate that cannot be opened

    ASSERT_TRUE(SearchCOMM(session));
    EXPECT_STREQ(session.ComPortName, path.c_str());
    // The search closes the port again after finding it and keeps only the name.
    EXPECT_EQ(session.hComm, 0);
    const std::string log = window_.Log();
    // rfind with position 0 checks that the log starts with the header.
    EXPECT_EQ(log.rfind("\n Search Device ...\n", 0), 0u) << log;
    EXPECT_NE(log.find("\t Check port : " + path + "\n Found device on " + path + "\n"),
              std::string::npos)
        << log;
    // A name that fails the naming rule is skipped without a log line.
    EXPECT_EQ(log.find("tty.usbserial"), std::string::npos) << log;
    EXPECT_EQ(adapter.Finish(), "");
}

// The first probe goes unanswered twice, which triggers a reboot. The next probe is answered and
// is followed by the usual reboot. None of the retries show in the log.
TEST_F(Search, DeviceThatAnswersOnlyAfterARebootIsFound) {
    ScriptedPeer adapter;
    adapter.Then(FrameOf(kCmdProbe));
    adapter.Then(FrameOf(kCmdProbe));
    ScriptReboot(adapter, true);
    adapter.Then(FrameOf(kCmdProbe), {kProbeAnswer});
    ScriptReboot(adapter, true);
    adapter.Start();
    const std::string path = Link("cu.usbserial-1", adapter.Path());
    EXPECT_TRUE(SearchCOMM(session));
    EXPECT_EQ(window_.Log(), "\n Search Device ...\n\t Check port : " + path +
                                 "\n Found device on " + path + "\n");
    EXPECT_EQ(adapter.Finish(), "");
}

// Two full probe-and-reboot cycles, 2 + 8 frames each, are tried before the search gives up. Only
// the "Check port" line is logged.
TEST_F(Search, SilentDeviceIsProbedTwiceRebootedTwiceAndNotFound) {
    ScriptedPeer silent;
    silent.Then(FrameOf(kCmdProbe));
    silent.Then(FrameOf(kCmdProbe));
    ScriptReboot(silent, false);
    silent.Then(FrameOf(kCmdProbe));
    silent.Then(FrameOf(kCmdProbe));
    ScriptReboot(silent, false);
    silent.Start();
    const std::string path = Link("ttyUSB0", silent.Path());
    EXPECT_FALSE(SearchCOMM(session));
    EXPECT_EQ(window_.Log(), "\n Search Device ...\n\t Check port : " + path + "\n");
    EXPECT_STREQ(session.ComPortName, path.c_str());  // names the last candidate probed
    EXPECT_EQ(session.hComm, 0);
    EXPECT_EQ(silent.Finish(), "");
}

TEST_F(Search, MissingFolderLogsOnlyTheHeader) {
    session.Settings.DeviceDirectory = folder_ + "/missing";
    EXPECT_FALSE(SearchCOMM(session));
    EXPECT_EQ(window_.Log(), "\n Search Device ...\n");
}

// The name is longer than the path buffer, so it is dropped before any "Check port" line and never
// probed.
TEST_F(Search, EntriesTooLongForThePathBufferAreSkipped) {
    Link("cu.usbserial-" + std::string(kPortPathSize, '9'), "/nonexistent");
    EXPECT_FALSE(SearchCOMM(session));
    EXPECT_EQ(window_.Log(), "\n Search Device ...\n");
}

// A folder listed first (the demo mode's runtime folder) comes before the device folder, each
// folder's candidates in the order of their names; unset, the same as the device folder or
// missing, it adds nothing.
TEST_F(Search, FirstFolderIsListedBeforeTheDeviceFolder) {
    // The links in the first folder are created out of name order, so the expected list shows that
    // they get sorted. "not-a-node" fails the naming rule.
    const std::string first = folder_ + "/first";
    fs::create_directory(first);
    fs::create_symlink("/nonexistent", first + "/cu.usbserial-EMULATED");
    fs::create_symlink("/nonexistent", first + "/cu.usbmodem-B");
    fs::create_symlink("/nonexistent", first + "/not-a-node");
    const std::string a = Link("cu.usbserial-A", "/nonexistent");
    const std::string tty = Link("ttyUSB0", "/nonexistent");
    // The "first" subfolder inside folder_ does not pass the naming rule either, so the device
    // folder contributes only these two.
    const std::vector<std::string> device_folder_only = {a, tty};
    const struct {
        const char *name;
        std::string first_folder;
        std::vector<std::string> candidates;
    } cases[] = {
        {"none", "", device_folder_only},
        {"first folder",
         first,
         {first + "/cu.usbmodem-B", first + "/cu.usbserial-EMULATED", a, tty}},
        {"the device folder itself", folder_, device_folder_only},
        {"missing", folder_ + "/missing", device_folder_only},
    };
    // CandidateNodes only lists names and opens nothing, so links to /nonexistent are enough here.
    for (const auto &c : cases) {
        session.Settings.FirstDeviceDirectory = c.first_folder;
        EXPECT_EQ(CandidateNodes(session), c.candidates) << c.name;
    }
}

// The adapter in the first folder is found before any node of the device folder is opened, and
// those are named as not checked.
TEST_F(Search, AdapterInTheFirstFolderIsFoundFirst) {
    ScriptedPeer adapter;
    adapter.Then(FrameOf(kCmdProbe), {kProbeAnswer});
    ScriptReboot(adapter, true);
    adapter.Start();
    const std::string first = folder_ + "/first";
    fs::create_directory(first);
    const std::string path = first + "/cu.usbserial-EMULATED";
    fs::create_symlink(adapter.Path(), path);
    const std::string other = Link("cu.usbserial-0", "/nonexistent");
    session.Settings.FirstDeviceDirectory = first;

    ASSERT_TRUE(SearchCOMM(session));
    EXPECT_STREQ(session.ComPortName, path.c_str());
    // The count covers the candidates of both folders, including the one never opened.
    EXPECT_EQ(session.SearchCandidates, 2u);
    const std::string log = window_.Log();
    EXPECT_EQ(log, "\n Search Device ...\n\t Check port : " + path + "\n Found device on " + path +
                       "\n\t Not checked : " + other +
                       "\n The first adapter found is used. To use another, unplug this one and "
                       "click Check again.\n")
        << log;
    EXPECT_EQ(adapter.Finish(), "");
}

}  // namespace
}  // namespace tornelvox
