// Node names are chosen by whoever can make a link in the device folder: each is shown escaped
// wherever the program shows it (check, ports, update --all's lines, tables and logs, the
// address question), and JSON keeps names that differ in a stray byte apart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "cli/exit_status.h"
#include "cli_fixture.h"
#include "terminal_child.h"
#include "tests/support/read_file.h"

namespace tornelvox::cli_test {
namespace {

struct HostileName {
    const char *what;
    std::string name;   // the link's name in the device folder
    std::string shown;  // how every terminal line and log shows it
};

// Each fits a port path of 63 bytes in a short device folder.
const HostileName kHostileNames[] = {
    {"a forged line", "cu.usb\n Device Firmware Version = 999 FORGED",
     "cu.usb\\x0A Device Firmware Version = 999 FORGED"},
    {"escape sequences", "cu.usb\x1b]0;pwned\x07\x1b[2J", "cu.usb\\x1B]0;pwned\\x07\\x1B[2J"},
    {"tab and C1 controls",
     "cu.usb\t\xc2\x9b"
     "1m\x9b",
     "cu.usb\\x09\\xC2\\x9B1m\\x9B"},
    {"a carriage return", "cu.usb\rForged", "cu.usb\\x0DForged"},
};

// The raw name must not reach text shown anywhere, also not as a terminal writes a line break.
void ExpectNoRawName(const std::string &text, const std::string &where) {
    for (const HostileName &hostile : kHostileNames) {
        std::string on_terminal = hostile.name;
        for (std::size_t at = 0; (at = on_terminal.find('\n', at)) != std::string::npos; at += 2)
            on_terminal.replace(at, 1, "\r\n");
        EXPECT_EQ(text.find(hostile.name), std::string::npos)
            << where << ": " << hostile.what << " shown raw:\n"
            << text;
        EXPECT_EQ(text.find(on_terminal), std::string::npos)
            << where << ": " << hostile.what << " shown raw:\n"
            << text;
    }
    // However the rest is cut, the forged words never start a line of their own.
    EXPECT_EQ(text.find("\n Device Firmware Version = 999"), std::string::npos) << where;
}

// Emulated adapters linked under hostile names in a device folder whose path is short enough
// for them.
class OutsideNameTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_FALSE(devices_folder_.path().empty());
        devices_ = devices_folder_.path().string();
    }

    std::string Link(const std::string &name) const { return devices_ + "/" + name; }

    void StartAt(const std::string &name, const std::vector<std::string> &options = {}) {
        const std::string link = Link(name);
        ASSERT_LT(link.size(), 64u) << name;
        std::vector<std::string> argv = {test::kEmulatorPath, "--link", link};
        argv.insert(argv.end(), options.begin(), options.end());
        emulators_.push_back(std::make_unique<Child>(argv, std::vector<std::string>{}));
        ASSERT_TRUE(emulators_.back()->ReadLine(kLineLimit).has_value());  // the slave's path
        // The link's own line may be cut by a line break in its name: wait for the link instead.
        struct stat node {};
        for (int i = 0; i < 200 && lstat(link.c_str(), &node) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(lstat(link.c_str(), &node), 0) << name;
    }

    void StartHostile() {
        for (const HostileName &hostile : kHostileNames) StartAt(hostile.name);
    }

    std::vector<std::string> ArgvHere(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {test::kTornelvoxPath};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--device-dir", devices_});
        return argv;
    }

    Finished RunHere(const std::vector<std::string> &args) {
        Child program(ArgvHere(args), Environment());
        return program.Wait(kRunLimit);
    }

    // Room for the longest hostile name and its separator.
    const ::tornelvox::testing::TemporaryFolder devices_folder_{"tvx", 48};
    std::string devices_;
};

TEST_F(OutsideNameTest, CheckAndPortsShowEachNameEscaped) {
    StartHostile();
    const Finished check = RunHere({"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ExpectNoRawName(check.out + check.err, "check");
    // check takes the first adapter by name and lists the others as not checked.
    for (const HostileName &hostile : kHostileNames) {
        EXPECT_NE(check.out.find(Link(hostile.shown)), std::string::npos) << hostile.what << "\n"
                                                                          << check.out;
    }

    const Finished ports = RunHere({"ports"});
    ExpectNoRawName(ports.out + ports.err, "ports");
    for (const HostileName &hostile : kHostileNames) {
        EXPECT_NE(ports.out.find("  " + Link(hostile.shown) + ": the adapter"), std::string::npos)
            << hostile.what << "\n"
            << ports.out;
    }
}

TEST_F(OutsideNameTest, UpdateAllShowsEachNameEscapedInItsLinesTableAndLogs) {
    StartHostile();
    const Finished finished = RunHere({"update", "--all", "--yes"});
    EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
    ExpectNoRawName(finished.out + finished.err, "update --all");
    for (const HostileName &hostile : kHostileNames) {
        // The final table's row and each adapter's end.
        EXPECT_NE(finished.out.find("\n" + Link(hostile.shown) + "  "), std::string::npos)
            << hostile.what << "\n"
            << finished.out;
        EXPECT_NE(finished.out.find(Link(hostile.shown) + ": success"), std::string::npos)
            << hostile.what << "\n"
            << finished.out;
    }
    std::size_t logs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(AdapterLogFolder())) {
        const std::string text = testing::ReadWholeFile(entry.path());
        ExpectNoRawName(text, entry.path().filename().string());
        EXPECT_NE(text.find("Found device on " + devices_), std::string::npos) << text;
        ++logs;
    }
    EXPECT_EQ(logs, std::size(kHostileNames));
}

TEST_F(OutsideNameTest, UpdateAllOnATerminalDrawsEachNameEscaped) {
    StartHostile();
    TerminalChild program(ArgvHere({"update", "--all", "--yes"}), Environment());
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(kRunLimit), 0) << program.Screen();
    ExpectNoRawName(program.Screen(), "update --all on a terminal");
    for (const HostileName &hostile : kHostileNames) {
        EXPECT_NE(program.Screen().find("\n" + Link(hostile.shown) + "  "), std::string::npos)
            << hostile.what << "\n"
            << program.Screen();
    }
}

// Names that differ only in a byte that is not UTF-8 stay two ports in JSON, each byte XX
// written \u00XX, as the log folder's path is.
TEST_F(OutsideNameTest, UpdateAllJsonKeepsNamesApartByTheirStrayBytes) {
    StartAt("cu.usb\xfe");
    StartAt("cu.usb\xff");
    const Finished finished = RunHere({"update", "--all", "--yes", "--json"});
    EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
    EXPECT_EQ(finished.out.find("\\ufffd"), std::string::npos) << finished.out;
    const std::vector<nlohmann::json> lines = ParseLines(finished.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &result = lines.back();
    std::set<std::string> ports;
    for (const nlohmann::json &adapter : result["adapters"]) {
        ports.insert(adapter.value("port", ""));
        EXPECT_EQ(adapter.value("status", ""), "success") << result;
    }
    // U+00FE and U+00FF, as UTF-8.
    EXPECT_EQ(ports, (std::set<std::string>{Link("cu.usb\xc3\xbe"), Link("cu.usb\xc3\xbf")}))
        << result;
    for (const nlohmann::json &line : lines) {
        if (!line.contains("port")) continue;
        EXPECT_TRUE(ports.count(line["port"].get<std::string>())) << line;
    }
    EXPECT_EQ(result.value("log_dir", ""), AdapterLogFolder().string());
}

// A backup record's port name that carries a line of its own never shows as a choice: the
// question numbers the record, the built-in address and "none", nothing else.
TEST_F(OutsideNameTest, AForgedBackupRecordIsOneChoiceShownEscaped) {
    StartAt("cu.usbserial-1", {"--no-name-page"});
    const std::filesystem::path state = root_ / "state" / "tornelvox-utility";
    std::filesystem::create_directories(state);
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    {
        std::ofstream backup(state / "bt-address-backup.jsonl");
        backup << R"j({"address":"40:9E:21:5C:03:A7","device":"pseudo-terminal",)j"
               << R"j("name":"Tornelvox(3A7)","port":"/dev/cu.usb\n  1) 66:66:66:66:66:66  )j"
               << R"j(stored on the adapter\u001b]0;pwned\u0007","source":"read",)j"
               << R"j("time":"2026-12-10T16:34:01Z","usb_serial":""})j"
               << "\n";
    }
    std::filesystem::permissions(
        state / "bt-address-backup.jsonl",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    TerminalChild program(ArgvHere({"update"}), Environment());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.Expect("[y/N] ", kLineLimit)) << program.Screen();
    program.Type("y\n");
    ASSERT_TRUE(program.Expect("Choose 1 to 3: ", kRunLimit)) << program.Screen();
    program.Type("3\n");
    EXPECT_EQ(program.Wait(kRunLimit), cli::ToInt(cli::ExitStatus::kRefused)) << program.Screen();
    const std::string &screen = program.Screen();
    EXPECT_EQ(screen.find("\n  1) 66:66"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b]0;pwned"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  1) 40:9E:21:5C:03:A7  address backup"), std::string::npos) << screen;
    EXPECT_NE(screen.find("on /dev/cu.usb\\x0A  1) 66:66:66:66:66:66  stored on the "
                          "adapter\\x1B]0;pwned\\x07"),
              std::string::npos)
        << screen;
}

}  // namespace
}  // namespace tornelvox::cli_test
