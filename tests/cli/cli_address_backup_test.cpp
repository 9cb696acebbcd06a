// An update whose address backup cannot be written erases nothing unless the user says to go on
// without it: on a terminal it asks (No unless answered yes); in a script and with --json only
// --without-backup goes on, and the log then holds the whole address the adapter keeps. Every
// update logs that address beside the three digits of its name page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli_fixture.h"
#include "terminal_child.h"

namespace tornelvox::cli_test {
namespace {

using cli::ExitStatus;

// The emulator's adapter's own address, as the whole-address line gives it.
const std::string kWholeAddressLine = " The adapter's BT address is 40:9E:21:5C:03:A7.\n";

class AddressBackupTest : public CliTest {
  protected:
    // A folder where the backup file should be: no write reaches it, not even root's.
    void BlockTheBackup() {
        std::filesystem::create_directories(root_ / "state" / "tornelvox-utility" /
                                            "bt-address-backup.jsonl");
    }

    // What the adapter at link runs now: its version, or "" when it does not answer (erased).
    std::string VersionAt(const std::string &link) {
        const Finished check = Run({"check", "--port", link});
        for (const char *version : {"302", "603"}) {
            if (check.out.find(std::string("Device Firmware Version = ") + version) !=
                std::string::npos) {
                return version;
            }
        }
        return "";
    }
};

struct BlockedCase {
    const char *name;
    std::vector<std::string> args;
    ExitStatus status;
    bool erased;       // the adapter was updated
    const char *said;  // what stdout or stderr must hold
};

void PrintTo(const BlockedCase &c, std::ostream *os) {
    *os << c.name;
}

class BlockedBackupTest : public AddressBackupTest,
                          public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedBackupTest, ErasesOnlyWhenToldToGoOnWithoutIt) {
    const BlockedCase &row = GetParam();
    const std::string link = StartEmulator(1);
    BlockTheBackup();

    const Finished finished = Run(row.args);
    ASSERT_TRUE(finished.exited) << finished.err;
    const std::string said = finished.out + finished.err;
    EXPECT_EQ(finished.status, cli::ToInt(row.status)) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    EXPECT_NE(said.find(" Could not save the BT address backup (cannot write "), std::string::npos)
        << said;
    EXPECT_EQ(VersionAt(link), row.erased ? "603" : "302") << said;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BlockedBackupTest,
    ::testing::Values(
        BlockedCase{"Script", {"update", "--yes"}, ExitStatus::kRefused, false, "--without-backup"},
        BlockedCase{"Json",
                    {"update", "--yes", "--json"},
                    ExitStatus::kRefused,
                    false,
                    "\"status\":\"refused\""},
        BlockedCase{"WithoutBackup",
                    {"update", "--yes", "--without-backup"},
                    ExitStatus::kSuccess,
                    true,
                    " Going on without the address backup: the adapter's BT address "
                    "40:9E:21:5C:03:A7 is kept in this program's memory and in this log only.\n"},
        BlockedCase{"JsonWithoutBackup",
                    {"update", "--yes", "--json", "--without-backup"},
                    ExitStatus::kSuccess,
                    true,
                    "Going on without the address backup"},
        BlockedCase{"All",
                    {"update", "--all", "--yes", "--json"},
                    ExitStatus::kRefused,
                    false,
                    "\"status\":\"refused\""},
        BlockedCase{"AllWithoutBackup",
                    {"update", "--all", "--yes", "--json", "--without-backup"},
                    ExitStatus::kSuccess,
                    true,
                    "\"status\":\"success\""}),
    [](const auto &info) { return std::string(info.param.name); });

// update --all's row of an adapter left alone says why.
TEST_F(AddressBackupTest, UpdateAllRowSaysWhyTheAdapterWasRefused) {
    const std::string link = StartEmulator(1);
    BlockTheBackup();

    const Finished finished = Run({"update", "--all", "--yes", "--json"});
    const std::vector<nlohmann::json> lines = ParseLines(finished.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &result = lines.back();
    ASSERT_EQ(result.value("type", ""), "result") << result;
    ASSERT_EQ(result["adapters"].size(), 1u) << result;
    const nlohmann::json &row = result["adapters"][0];
    EXPECT_EQ(row.value("status", ""), "refused") << result;
    EXPECT_NE(row.value("reason", "").find("address backup"), std::string::npos) << result;
    EXPECT_NE(row.value("reason", "").find("nothing was erased"), std::string::npos) << result;
}

// On a terminal the user is asked; Enter alone is No.
TEST_F(AddressBackupTest, OnATerminalTheUserDecides) {
    for (const bool go_on : {false, true}) {
        SCOPED_TRACE(go_on ? "yes" : "no");
        const std::string link = StartEmulator(go_on ? 2 : 1);
        BlockTheBackup();
        TerminalChild program(Argv({"update", "--port", link}), Environment());
        ASSERT_TRUE(program.Expect("[y/N] ", kLineLimit)) << program.Screen();
        program.Type("y\n");
        ASSERT_TRUE(program.Expect("only in this program's memory", kRunLimit)) << program.Screen();
        ASSERT_TRUE(program.Expect("[y/N] ", kLineLimit)) << program.Screen();
        program.Type(go_on ? "yes\n" : "\n");
        EXPECT_EQ(program.Wait(kRunLimit),
                  cli::ToInt(go_on ? ExitStatus::kSuccess : ExitStatus::kRefused))
            << program.Screen();
        EXPECT_EQ(VersionAt(link), go_on ? "603" : "302") << program.Screen();
    }
}

// Every update's log holds the whole address beside the name page's three digits, with or
// without a backup.
TEST_F(AddressBackupTest, EveryUpdateLogsTheWholeAddress) {
    StartEmulator(1);
    const Finished finished = Run({"update", "--yes"});
    EXPECT_EQ(finished.status, 0) << finished.out;
    EXPECT_NE(finished.out.find("\t Device BT address : 3A7\n" + kWholeAddressLine),
              std::string::npos)
        << finished.out;
}

// A full disk, as a small memory file system filled up, where the program may mount one in a
// mount namespace of its own (root with the right to).
TEST_F(AddressBackupTest, FullDiskErasesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::filesystem::path full = root_ / "full";
    std::filesystem::create_directory(full);
    const std::string link = StartEmulator(1);
    const std::string fill =
        "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; "
        "dd if=/dev/zero of=\"$0/fill\" bs=4k >/dev/null 2>&1; exec \"$@\"";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", fill,
                                     full.string()};
    for (const std::string &word : Argv({"update", "--yes"})) argv.push_back(word);
    if (access(argv[0].c_str(), X_OK) != 0) GTEST_SKIP() << "no " << argv[0];
    Child program(argv, {"XDG_STATE_HOME=" + full.string()});
    const Finished finished = program.Wait(kRunLimit);
    if (finished.status == 99 || finished.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no small file system could be mounted here: " << finished.err;
    }
    EXPECT_EQ(finished.status, cli::ToInt(ExitStatus::kRefused)) << finished.out << finished.err;
    EXPECT_NE(finished.out.find("No space left on device"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find(kWholeAddressLine), std::string::npos) << finished.out;
    EXPECT_EQ(VersionAt(link), "302") << finished.out;
}

}  // namespace
}  // namespace tornelvox::cli_test
