// The address backup's file: a record lost to a torn line, and a file or folder another local user
// prepared before the program ran.
#include "firmware/address_backup.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/environment_variable.h"
#include "tests/support/fixture_alone.h"
#include "tests/support/read_file.h"
#include "tests/support/temporary_folder.h"

namespace tornelvox {
namespace {

unsigned Mode(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

AddressRecord Record(unsigned char last) {
    return {"2026-12-01T09:30:00Z",
            {last, 0x22, 0x33, 0x44, 0x55, 0x66},
            "Tornelvox(45A)",
            "/dev/ttyUSB0",
            "",
            "read"};
}

class AddressBackupFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temporary_.path().empty());
        root_ = temporary_.path().string();
        state_home_.emplace("XDG_STATE_HOME", root_ + "/state");
    }

    std::string Folder() const { return root_ + "/state/tornelvox-utility"; }
    std::string File() const { return Folder() + "/bt-address-backup.jsonl"; }

    const testing::TemporaryFolder temporary_{"address-backup-test"};
    std::string root_;
    // The test's state folder until it ends; a test may unset it.
    std::optional<testing::EnvironmentVariable> state_home_;
};

// The fixture gives the state folder's variable back as it found it, set or not.
TEST(AddressBackupFixture, GivesBackTheStateFolderVariable) {
    for (const std::optional<std::string> &before :
         {std::optional<std::string>(), std::optional<std::string>("/nowhere/state")}) {
        testing::EnvironmentVariable state_home("XDG_STATE_HOME", before);
        testing::FixtureAlone<AddressBackupFile>().SetUpAndTearDown();
        EXPECT_EQ(testing::EnvironmentValue("XDG_STATE_HOME"), before)
            << before.value_or("(unset)");
    }
}

// A write that stopped in the middle of a line (the disk full, a crash) leaves the file without
// its last line end: the records after it still start on lines of their own and read back.
TEST_F(AddressBackupFile, RecordsAfterATornLineReadBack) {
    std::string error;
    ASSERT_TRUE(AppendAddressRecord("", Record(0x01), error)) << error;
    std::ofstream(File(), std::ios::app) << R"({"time":"2026-12-01T09:31:00Z","address":"66:55)";

    ASSERT_TRUE(AppendAddressRecord("", Record(0x02), error)) << error;
    ASSERT_TRUE(AppendAddressRecord("", Record(0x03), error)) << error;

    const std::vector<AddressRecord> records = ReadAddressRecords("", 10);
    ASSERT_EQ(records.size(), 3u) << testing::ReadWholeFile(File());
    EXPECT_EQ(records[0].address, Record(0x03).address);
    EXPECT_EQ(records[1].address, Record(0x02).address);
    EXPECT_EQ(records[2].address, Record(0x01).address);
}

// The text of a record as the backup writes it, without its line end.
std::string RecordLine(unsigned char last) {
    char address[18];
    std::snprintf(address, sizeof address, "66:55:44:33:22:%02X", last);
    return std::string(R"({"time":"2026-12-01T09:30:00Z","address":")") + address +
           R"(","name":"","port":"/dev/ttyUSB0","usb_serial":"","source":"read"})";
}

// A file damaged in one place, and the records that must still read back from it.
struct DamagedCase {
    const char *name;
    std::function<void(std::ofstream &)> write;
    std::vector<unsigned> newest_first;  // the last byte of each address read back
};

void PrintTo(const DamagedCase &c, std::ostream *os) {
    *os << c.name;
}

class DamagedBackup : public AddressBackupFile,
                      public ::testing::WithParamInterface<DamagedCase> {};

// A damaged line, however long and whatever it holds, costs only that line: every good record
// before and after it reads back, however large the file.
TEST_P(DamagedBackup, KeepsEveryGoodRecord) {
    std::filesystem::create_directories(Folder());
    {
        std::ofstream out(File(), std::ios::binary);
        GetParam().write(out);
        ASSERT_TRUE(out.good());
    }
    std::vector<unsigned> read;
    for (const AddressRecord &record : ReadAddressRecords("", 64))
        read.push_back(record.address[0]);
    EXPECT_EQ(read, GetParam().newest_first);
}

constexpr std::size_t kTwoMegabytes = 2 << 20;

INSTANTIATE_TEST_SUITE_P(
    OnePlace, DamagedBackup,
    ::testing::Values(DamagedCase{"LongTornLastLine",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n'
                                          << RecordLine(2) << '\n'
                                          << RecordLine(3) << std::string(kTwoMegabytes, 'x');
                                  },
                                  {2, 1}},
                      DamagedCase{"LongLineInTheMiddle",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n'
                                          << RecordLine(2) << std::string(kTwoMegabytes, ' ')
                                          << "x\n"
                                          << RecordLine(3) << '\n';
                                  },
                                  {3, 1}},
                      DamagedCase{"ManyShortDamagedLines",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n';
                                      for (std::size_t i = 0; i < kTwoMegabytes / 8; ++i)
                                          out << "{\"tim\n";
                                      out << RecordLine(2) << '\n';
                                  },
                                  {2, 1}},
                      DamagedCase{"NulBytesLeftByACrash",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n'
                                          << std::string(4096, '\0') << '\n'
                                          << RecordLine(2).insert(20, 1, '\0') << '\n'
                                          << RecordLine(3) << '\n';
                                  },
                                  {3, 1}},
                      DamagedCase{"AHoleMuchLargerThanAnyCap",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n';
                                      out.seekp(64 << 20, std::ios::cur);  // read back as NUL bytes
                                      out << '\n' << RecordLine(2) << '\n';
                                  },
                                  {2, 1}},
                      DamagedCase{"BytesThatAreNotText",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n'
                                          << RecordLine(2).insert(20, "\xff\xfe") << '\n'
                                          << "\x1b[2J\r\n"
                                          << RecordLine(3) << "\r\n";
                                  },
                                  {3, 1}},
                      DamagedCase{"LastRecordWithoutItsLineEnd",
                                  [](std::ofstream &out) {
                                      out << RecordLine(1) << '\n' << RecordLine(2);
                                  },
                                  {2, 1}},
                      DamagedCase{"MoreRecordsThanAsked",
                                  [](std::ofstream &out) {
                                      for (unsigned i = 0; i < 100; ++i) {
                                          out << RecordLine(static_cast<unsigned char>(i)) << '\n';
                                      }
                                  },
                                  [] {
                                      std::vector<unsigned> newest;
                                      for (unsigned i = 99; i >= 36; --i) newest.push_back(i);
                                      return newest;
                                  }()}),
    [](const auto &info) { return std::string(info.param.name); });

// The file is read as a stream: the memory a read takes does not grow with the file, even when
// most of it is one line.
TEST_F(AddressBackupFile, MemoryStaysSmallHoweverLargeTheFile) {
    constexpr long kLargeFile = 128L << 20;
    std::filesystem::create_directories(Folder());
    {
        std::ofstream out(File(), std::ios::binary);
        out << RecordLine(1) << '\n';
        out.seekp(kLargeFile, std::ios::cur);  // a hole, read back as NUL bytes
        out << '\n' << RecordLine(2) << '\n';
        ASSERT_TRUE(out.good());
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::vector<AddressRecord> records = ReadAddressRecords("", 64);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(records.size(), 2u);
    // ru_maxrss is in KiB: far less than the file's size more than before.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kLargeFile / 1024 / 8);
}

// A record keeps what its port's device was; a record written before that was kept still reads,
// with no device, and a device text edited into the file comes back printable.
TEST_F(AddressBackupFile, DeviceIsKeptAndOldRecordsStillRead) {
    std::filesystem::create_directories(Folder());
    std::ofstream(File())
        << R"({"time":"2026-12-01T09:29:00Z","address":"66:55:44:33:22:10","name":"",)"
           R"("port":"/dev/ttyUSB0","usb_serial":"A50285BI","source":"read"})"
           "\n"
        << R"({"time":"2026-12-01T09:29:30Z","address":"66:55:44:33:22:11","name":"",)"
           R"("port":"/dev/ttyUSB0","usb_serial":"","source":"read",)"
           R"("device":"Evil\u001b[2J\nforged"})"
           "\n";
    AddressRecord with_device = Record(0x12);
    with_device.usb_serial = "A50285BI";
    with_device.device = "FTDI FT232R USB UART, serial A50285BI";
    std::string error;
    ASSERT_TRUE(AppendAddressRecord("", with_device, error)) << error;

    const std::vector<AddressRecord> records = ReadAddressRecords("", 10);
    ASSERT_EQ(records.size(), 3u) << testing::ReadWholeFile(File());
    const struct {
        unsigned char last;
        const char *usb_serial;
        const char *device;
    } rows[] = {{0x12, "A50285BI", "FTDI FT232R USB UART, serial A50285BI"},
                {0x11, "", "Evil\\x1B[2J\\x0Aforged"},
                {0x10, "A50285BI", ""}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(records[i].address[0], rows[i].last) << i;
        EXPECT_EQ(records[i].usb_serial, rows[i].usb_serial) << i;
        EXPECT_EQ(records[i].device, rows[i].device) << i;
    }
}

// Every folder the backup makes on the way, and the file, are the user's alone; a folder of the
// program's that others could read is closed to them.
TEST_F(AddressBackupFile, FoldersAndFileAreTheUsersAlone) {
    state_home_->Set(std::nullopt);
    const testing::EnvironmentVariable home("HOME", root_ + "/home");
    ASSERT_EQ(mkdir((root_ + "/home").c_str(), 0755), 0);

    std::string error;
    const bool appended = AppendAddressRecord("", Record(0x01), error);
    const std::string state = root_ + "/home/.local/state";
    EXPECT_TRUE(appended) << error;
    EXPECT_EQ(Mode(root_ + "/home/.local"), 0700u);
    EXPECT_EQ(Mode(state), 0700u);
    EXPECT_EQ(Mode(state + "/tornelvox-utility"), 0700u);
    EXPECT_EQ(Mode(state + "/tornelvox-utility/bt-address-backup.jsonl"), 0600u);

    chmod((state + "/tornelvox-utility").c_str(), 0755);
    chmod((state + "/tornelvox-utility/bt-address-backup.jsonl").c_str(), 0644);
    EXPECT_TRUE(AppendAddressRecord("", Record(0x02), error)) << error;
    EXPECT_EQ(Mode(state + "/tornelvox-utility"), 0700u);
    EXPECT_EQ(Mode(state + "/tornelvox-utility/bt-address-backup.jsonl"), 0600u);
    EXPECT_EQ(ReadAddressRecords("", 10).size(), 2u);
}

// What another local user leaves where the backup goes, and what the refusal must say.
struct PlantedCase {
    const char *name;
    // Prepares the state folder (root + "/state") as that user (uid) would; victim is a file of
    // the one running the program.
    std::function<void(const std::string &root, uid_t uid, const std::string &victim)> plant;
    const char *said;  // part of the reason given
};

void PrintTo(const PlantedCase &c, std::ostream *os) {
    *os << c.name;
}

class PlantedBackup : public AddressBackupFile,
                      public ::testing::WithParamInterface<PlantedCase> {};

// Nothing is written through what another user prepared, and nothing in it is read back as a
// record. Only root can give a file to another user, and root's files are the ones at stake.
TEST_P(PlantedBackup, IsRefusedAndWritesNothingThroughIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files another user owns";
    const passwd *nobody = getpwnam("nobody");  // NOLINT(concurrency-mt-unsafe): test setup
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody on this machine";
    const std::string victim = root_ + "/victim";
    const std::string victim_text =
        R"({"time":"2026-12-01T09:30:00Z","address":"AA:BB:CC:DD:EE:FF",)"
        R"("name":"","port":"/dev/ttyUSB9","usb_serial":"",)"
        R"("source":"read"})"
        "\n";
    std::ofstream(victim) << victim_text;
    ASSERT_EQ(mkdir((root_ + "/state").c_str(), 0700), 0);
    GetParam().plant(root_, nobody->pw_uid, victim);

    std::string error;
    EXPECT_FALSE(AppendAddressRecord("", Record(0x01), error));
    EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
    EXPECT_EQ(testing::ReadWholeFile(victim), victim_text);
    EXPECT_TRUE(ReadAddressRecords("", 10).empty());
}

void Own(const std::string &path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(
    AnotherUser, PlantedBackup,
    ::testing::Values(
        PlantedCase{"TheFileIsTheirLink",
                    [](const std::string &root, uid_t uid, const std::string &victim) {
                        const std::string folder = root + "/state/tornelvox-utility";
                        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                        const std::string file = folder + "/bt-address-backup.jsonl";
                        ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
                        Own(file, uid);
                    },
                    "is a link"},
        PlantedCase{"TheFolderIsTheirs",
                    [](const std::string &root, uid_t uid, const std::string &victim) {
                        const std::string folder = root + "/state/tornelvox-utility";
                        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
                        chmod(folder.c_str(), 0777);
                        Own(folder, uid);
                        const std::string file = folder + "/bt-address-backup.jsonl";
                        ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
                        Own(file, uid);
                    },
                    "belongs to user nobody"},
        PlantedCase{"TheFolderIsTheirLink",
                    [](const std::string &root, uid_t uid, const std::string &victim) {
                        const std::string theirs = root + "/theirs";
                        ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
                        Own(theirs, uid);
                        ASSERT_EQ(
                            symlink(victim.c_str(), (theirs + "/bt-address-backup.jsonl").c_str()),
                            0);
                        const std::string folder = root + "/state/tornelvox-utility";
                        ASSERT_EQ(symlink(theirs.c_str(), folder.c_str()), 0);
                        Own(folder, uid);
                    },
                    "is a link"},
        PlantedCase{"TheStateHomeIsTheirs",
                    [](const std::string &root, uid_t uid, const std::string &victim) {
                        Own(root + "/state", uid);
                        const std::string folder = root + "/state/tornelvox-utility";
                        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                        ASSERT_EQ(
                            symlink(victim.c_str(), (folder + "/bt-address-backup.jsonl").c_str()),
                            0);
                    },
                    "belongs to user nobody"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tornelvox
