// `tornelvox addresses`: the address backup's records, newest first, so that a person can find an
// adapter's own address without opening the file. The file is the user's to edit, and a crash
// may leave a torn line: what is not a record is passed over, and what a record holds is shown
// made printable and cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tests/support/read_file.h"

namespace tornelvox::cli_test {
namespace {

// A record line as the update writes it.
std::string Record(const std::string &time, const std::string &address, const std::string &port,
                   const std::string &device) {
    return nlohmann::json{{"time", time},    {"address", address}, {"name", "Tornelvox(DAB)"},
                          {"port", port},    {"usb_serial", ""},   {"source", "read"},
                          {"device", device}}
               .dump() +
           "\n";
}

class AddressesTest : public CliTest {
  protected:
    std::filesystem::path Folder() const { return root_ / "state" / "tornelvox-utility"; }
    std::filesystem::path BackupFile() const { return Folder() / "bt-address-backup.jsonl"; }

    void WriteBackup(const std::string &text) {
        std::filesystem::create_directories(Folder());
        std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all);
        std::ofstream file(BackupFile(), std::ios::binary);
        file << text;
    }

    // Runs `tornelvox addresses` with args (it takes no --device-dir), the times shown in UTC as
    // the records hold them.
    Finished Addresses(const std::vector<std::string> &args = {}) {
        std::vector<std::string> argv = {test::kTornelvoxPath, "addresses"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = Environment();
        environment.push_back("TZ=UTC");
        Child program(argv, environment);
        return program.Wait(kRunLimit);
    }
};

TEST_F(AddressesTest, ListsTheRecordsNewestFirstAndPassesOverWhatIsNotOne) {
    const std::string hostile_port =
        "/dev/ttyUSB\x1b[2J\xc2\x9b"
        "9";
    WriteBackup(Record("2026-12-09T10:00:00Z", "40:9E:21:5C:03:A7", "/dev/ttyUSB0",
                       "FTDI FT232R USB UART, serial A50285BI") +
                "{\"time\":\"2026-12-09T11:00:00Z\",\"address\":\"11:22:3" +  // torn by a crash
                "\n" + "not json at all\n" +
                Record("2026-12-10T12:00:00Z", "not an address", "/dev/ttyUSB5", "") +
                std::string(20000, 'x') + "\n" +  // too long to be a record
                Record("2026-12-10T16:34:01Z", "06:04:03:00:01:00", hostile_port,
                       "a device \x07 with a bell " + std::string(500, 'd')) +
                Record("2026-12-11T08:00:00Z", "AA:BB:CC:DD:EE:01", "/dev/ttyACM1", ""));

    const Finished text = Addresses();
    ASSERT_TRUE(text.exited) << text.err;
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    const std::size_t newest = text.out.find("AA:BB:CC:DD:EE:01");
    const std::size_t middle = text.out.find("06:04:03:00:01:00");
    const std::size_t oldest = text.out.find("40:9E:21:5C:03:A7");
    ASSERT_NE(newest, std::string::npos) << text.out;
    ASSERT_NE(middle, std::string::npos) << text.out;
    ASSERT_NE(oldest, std::string::npos) << text.out;
    EXPECT_LT(newest, middle) << text.out;
    EXPECT_LT(middle, oldest) << text.out;
    // Each record's line has its time, port, device and address.
    const std::size_t line_start = text.out.rfind('\n', oldest) + 1;
    const std::string oldest_line =
        text.out.substr(line_start, text.out.find('\n', oldest) - line_start);
    for (const char *part :
         {"2026-12-09 10:00", "/dev/ttyUSB0", "FTDI FT232R USB UART, serial A50285BI"}) {
        EXPECT_NE(oldest_line.find(part), std::string::npos) << part << " in " << oldest_line;
    }
    EXPECT_EQ(text.out.find("11:22:3"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("/dev/ttyUSB5"), std::string::npos) << text.out;
    // Nothing from the file reaches the terminal as it is, and nothing of it runs on and on.
    EXPECT_EQ(text.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/dev/ttyUSB\\x1B[2J\\xC2\\x9B9"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(std::string(200, 'd')), std::string::npos) << text.out;

    const Finished json = Addresses({"--json"});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    const std::vector<nlohmann::json> lines = ParseLines(json.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &result = lines.back();
    EXPECT_EQ(result.value("type", ""), "result") << result;
    EXPECT_EQ(result.value("status", ""), "success") << result;
    EXPECT_EQ(result.value("path", ""), BackupFile().string()) << result;
    ASSERT_EQ(result["addresses"].size(), 3u) << result;
    const nlohmann::json &first = result["addresses"][0];
    EXPECT_EQ(first.value("address", ""), "AA:BB:CC:DD:EE:01") << result;
    EXPECT_EQ(first.value("time", ""), "2026-12-11T08:00:00Z") << result;
    EXPECT_EQ(first.value("port", ""), "/dev/ttyACM1") << result;
    EXPECT_EQ(first.value("source", ""), "read") << result;
    EXPECT_EQ(result["addresses"][1].value("port", ""), hostile_port) << result;
    EXPECT_LT(result["addresses"][1].value("device", "").size(), 200u) << result;
    EXPECT_EQ(result["addresses"][2].value("device", ""), "FTDI FT232R USB UART, serial A50285BI");
    // ASCII only, every control escaped.
    for (const char c : json.out) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << json.out;
}

TEST_F(AddressesTest, NoBackupMeansNoRecordsAndSaysSo) {
    const Finished text = Addresses();
    ASSERT_TRUE(text.exited) << text.err;
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("no records"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(BackupFile().string()), std::string::npos) << text.out;

    const Finished json = Addresses({"--json"});
    EXPECT_EQ(json.status, 0) << json.out;
    const std::vector<nlohmann::json> lines = ParseLines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("status", ""), "success") << json.out;
    EXPECT_TRUE(lines.back()["addresses"].is_array()) << json.out;
    EXPECT_TRUE(lines.back()["addresses"].empty()) << json.out;
}

// A backup that is there but cannot be read is not taken for one without records.
TEST_F(AddressesTest, AnUnreadableBackupSaysWhy) {
    std::filesystem::create_directories(BackupFile());  // a folder where the file should be

    const Finished text = Addresses();
    ASSERT_TRUE(text.exited) << text.err;
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    EXPECT_NE(text.err.find("Cannot read the address backup " + BackupFile().string()),
              std::string::npos)
        << text.out << text.err;
    EXPECT_EQ(text.out.find("no records"), std::string::npos) << text.out;

    const Finished json = Addresses({"--json"});
    EXPECT_EQ(json.status, 1) << json.out;
    const std::vector<nlohmann::json> lines = ParseLines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("status", ""), "not-found") << json.out;
    EXPECT_FALSE(lines.back().contains("addresses")) << json.out;
}

// It reads the backup only: an option that names a node would be taken for working.
TEST_F(AddressesTest, OptionsThatNameANodeAreRefused) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--port", "/dev/ttyUSB0"},
          std::vector<std::string>{"--device-dir", "/dev"}}) {
        const Finished finished = Addresses(args);
        EXPECT_EQ(finished.status, 7) << args[0] << "\n" << finished.out << finished.err;
        EXPECT_NE(finished.err.find(args[0] + " does not apply to addresses"), std::string::npos)
            << finished.err;
    }
}

// update --all cannot ask an adapter's address; its advice names the command for that adapter
// alone, which can be given one.
TEST_F(AddressesTest, UpdateAllNamesTheCommandForAnAdapterWithoutAnAddress) {
    const std::string nameless = StartEmulator(1, {"--no-name-page"});

    const Finished finished = Run({"update", "--all", "--yes"});
    ASSERT_TRUE(finished.exited) << finished.err;
    EXPECT_EQ(finished.status, 5) << finished.out;
    const std::string text = AdapterLogText(nameless);
    EXPECT_NE(text.find("tornelvox update --port " + nameless + " --address XX:XX:XX:XX:XX:XX"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tornelvox addresses"), std::string::npos) << text;
    EXPECT_EQ(text.find("Run it again with --address"), std::string::npos) << text;
}

}  // namespace
}  // namespace tornelvox::cli_test
