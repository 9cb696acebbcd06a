// SIGINT and SIGHUP act as the Cancel action: during an update the program reaches the cancel
// end and exits "cancelled", and the adapter can be updated afterwards; outside an update the
// program ends "cancelled" at once. Under nohup a hangup changes nothing, for every adapter of
// update --all as well. A signal while a command holds a port gives the port back first.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "cli/exit_status.h"
#include "cli_fixture.h"
#include "tests/support/read_file.h"

namespace tornelvox::cli_test {
namespace {

// The emulated line paced so that an update lasts seconds: the signal comes while it runs.
const std::vector<std::string> kPacedLine = {"--baud", "2000000"};

class UpdateSignalTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpdateSignalTest, CancelsTheUpdate) {
    StartEmulator(1, kPacedLine);
    auto program = Start({"update", "--yes", "--json"});
    bool erasing = false;
    while (auto line = program->ReadLine(kLineLimit)) {
        if (line->find("Erase flash") != std::string::npos) {
            erasing = true;
            break;
        }
    }
    ASSERT_TRUE(erasing);
    program->Signal(GetParam());
    const Finished cancelled = program->Wait(kRunLimit);
    ASSERT_TRUE(cancelled.exited);
    EXPECT_EQ(cancelled.status, cli::ToInt(cli::ExitStatus::kCancelled)) << cancelled.out;
    EXPECT_NE(cancelled.out.find("\"status\":\"cancelled\""), std::string::npos) << cancelled.out;
    EXPECT_EQ(cancelled.out.find("Success"), std::string::npos) << cancelled.out;

    // Erased in part, perhaps with its name page: the update that follows repairs it, with the
    // address the cancelled one saved in the backup should it have to ask.
    std::ifstream backup(root_ / "state" / "tornelvox-utility" / "bt-address-backup.jsonl");
    std::string record;
    ASSERT_TRUE(std::getline(backup, record));
    const std::string address = nlohmann::json::parse(record).value("address", "");
    const Finished repaired = Run({"update", "--yes", "--json", "--address", address});
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("\"address\":\"" + address + "\""), std::string::npos)
        << repaired.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, UpdateSignalTest, ::testing::Values(SIGINT, SIGHUP, SIGTERM),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// Started under nohup, the program keeps the hangup ignored: a dropped session does not stop the
// update the user meant to outlive it.
TEST_F(CliTest, UnderNohupAHangupDoesNotStopTheUpdate) {
    StartEmulator(1, kPacedLine);
    std::vector<std::string> argv = Argv({"update", "--yes", "--json"});
    argv.insert(argv.begin(), "/usr/bin/nohup");
    Child program(argv, Environment());
    bool erasing = false;
    while (auto line = program.ReadLine(kLineLimit)) {
        if (line->find("Erase flash") != std::string::npos) {
            erasing = true;
            break;
        }
    }
    ASSERT_TRUE(erasing);
    program.Signal(SIGHUP);
    const Finished finished = program.Wait(kRunLimit);
    ASSERT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
    EXPECT_NE(finished.out.find("\"status\":\"success\""), std::string::npos) << finished.out;
}

// update --all in a process group of its own, as a shell runs it, and a stop signal sent to that
// group once every adapter is being erased (the hangup a closed terminal sends, Ctrl-C's SIGINT,
// SIGTERM). Started under nohup, the hangup stays ignored and every update goes on to succeed;
// otherwise every adapter's update is cancelled and reaches its own cancel end, which its log
// says.
struct UpdateAllStopCase {
    const char *name;
    int signal_number;
    bool nohup;
};

class UpdateAllStopTest : public CliTest,
                          public ::testing::WithParamInterface<UpdateAllStopCase> {};

TEST_P(UpdateAllStopTest, TheSignalActsAsTheRunWasStartedToTakeIt) {
    const bool nohup = GetParam().nohup;
    const std::vector<std::string> ports = {StartEmulator(1, kPacedLine),
                                            StartEmulator(2, kPacedLine)};
    std::vector<std::string> argv = Argv({"update", "--all", "--yes", "--json"});
    if (nohup) argv.insert(argv.begin(), "/usr/bin/nohup");
    Child program(argv, Environment());
    std::set<std::string> erasing;
    while (erasing.size() < ports.size()) {
        const std::optional<std::string> line = program.ReadLine(kLineLimit);
        ASSERT_TRUE(line.has_value()) << program.Wait(kRunLimit).err;
        const nlohmann::json object = nlohmann::json::parse(*line, nullptr, false);
        if (object.value("text", "").find("Erase flash") != std::string::npos) {
            erasing.insert(object.value("port", ""));
        }
    }
    // The program is the leader of a session and process group of its own (Child).
    ASSERT_EQ(kill(-program.Pid(), GetParam().signal_number), 0);

    const Finished finished = program.Wait(kRunLimit);
    ASSERT_TRUE(finished.exited) << finished.err;
    const cli::ExitStatus expected =
        nohup ? cli::ExitStatus::kSuccess : cli::ExitStatus::kCancelled;
    EXPECT_EQ(finished.status, cli::ToInt(expected)) << finished.out << finished.err;
    const std::vector<nlohmann::json> lines = ParseLines(finished.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json &result = lines.back();
    ASSERT_EQ(result["adapters"].size(), ports.size()) << result;
    for (const nlohmann::json &adapter : result["adapters"]) {
        EXPECT_EQ(adapter.value("status", ""), nohup ? "success" : "cancelled") << result;
    }
    if (nohup) return;
    for (const std::string &port : ports) {
        const std::string log = AdapterLogText(port);
        EXPECT_NE(log.find(" The update was cancelled"), std::string::npos) << log;
        EXPECT_NE(log.find("\nCancelled.\nupdate --all: cancelled"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, UpdateAllStopTest,
                         ::testing::Values(UpdateAllStopCase{"HangupUnderNohup", SIGHUP, true},
                                           UpdateAllStopCase{"Hangup", SIGHUP, false},
                                           UpdateAllStopCase{"Interrupt", SIGINT, false},
                                           UpdateAllStopCase{"Terminate", SIGTERM, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A signal while the Check waits on a device that never answers ends the program at once.
TEST_F(CliTest, SignalOutsideAnUpdateEndsTheProgram) {
    StartEmulator(1, {"--never-reads"});
    auto program = Start({"check", "--json"});
    ASSERT_TRUE(program->ReadLine(kLineLimit).has_value());  // the search has begun
    program->Signal(SIGINT);
    const Finished finished = program->Wait(kRunLimit);
    ASSERT_TRUE(finished.exited);
    EXPECT_EQ(finished.status, cli::ToInt(cli::ExitStatus::kCancelled));
    EXPECT_NE(finished.out.find("\"status\":\"cancelled\""), std::string::npos) << finished.out;
}

// The port a command held when a signal ended it, as an ordinary user meets it next: root ignores
// the terminal's exclusive mode, so the programs (copies in a folder of the user's) and the
// emulator run as that user, nobody when the tests run as root.
class StopAsUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temporary_.path().empty());
        folder_ = temporary_.path().string();
        uid_ = getuid();
        gid_ = getgid();
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");  // NOLINT(concurrency-mt-unsafe): test setup
            if (nobody == nullptr) GTEST_SKIP() << "no ordinary user to run the programs as";
            if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " cannot run";
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
            // NOLINTNEXTLINE(concurrency-mt-unsafe): test setup, before the programs start
            if (const group *nogroup = getgrnam("nogroup")) gid_ = nogroup->gr_gid;
            if (OpenAsUser("/dev/null") != 0) GTEST_SKIP() << "cannot become uid " << uid_;
            run_as_ = {kSetpriv, "--reuid=" + std::to_string(uid_),
                       "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
        }
        for (const auto &[from, name] : {std::pair{test::kTornelvoxPath, "tornelvox"},
                                         std::pair{test::kEmulatorPath, "tornelvox-emulator"}}) {
            std::filesystem::copy_file(from, folder_ + "/" + name);
            ASSERT_EQ(chmod((folder_ + "/" + name).c_str(), 0755), 0);
        }
        for (const char *sub : {"/dev", "/state"}) {
            ASSERT_EQ(mkdir((folder_ + sub).c_str(), 0700), 0);
            ASSERT_EQ(chown((folder_ + sub).c_str(), uid_, gid_), 0);
        }
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    }

    void TearDown() override {
        if (emulator_) {
            emulator_->Signal(SIGTERM);
            emulator_->Wait(kRunLimit);
        }
    }

    std::vector<std::string> AsUser(const std::vector<std::string> &argv) const {
        std::vector<std::string> all = run_as_;
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    // Starts the emulated adapter as the user; returns its link.
    std::string StartEmulator(const std::vector<std::string> &options) {
        link_ = folder_ + "/dev/cu.usbserial-1";
        std::vector<std::string> argv = {folder_ + "/tornelvox-emulator", "--link", link_};
        argv.insert(argv.end(), options.begin(), options.end());
        emulator_ = std::make_unique<Child>(AsUser(argv), std::vector<std::string>{});
        node_ = emulator_->ReadLine(kLineLimit).value_or("");
        EXPECT_EQ(emulator_->ReadLine(kLineLimit).value_or(""), link_);
        return link_;
    }

    std::unique_ptr<Child> StartProgram(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {folder_ + "/tornelvox"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--device-dir", folder_ + "/dev"});
        return std::make_unique<Child>(
            AsUser(argv), std::vector<std::string>{"XDG_STATE_HOME=" + folder_ + "/state"});
    }

    // True once process pid has the emulator's node open, as /proc shows it.
    bool HoldsTheNode(pid_t pid) const {
        struct stat node {};
        if (stat(node_.c_str(), &node) != 0) return false;
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
            struct stat target {};
            if (stat(entry.path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
                target.st_rdev == node.st_rdev) {
                return true;
            }
        }
        return false;
    }

    bool AwaitHeld(pid_t pid) const {
        const auto deadline = std::chrono::steady_clock::now() + kLineLimit;
        while (!HoldsTheNode(pid)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Opens path as the user, as the next program would: 0, or why not (errno); 255 when the
    // test cannot become the user.
    int OpenAsUser(const std::string &path) const {
        const pid_t child = fork();
        if (child == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) {
                _exit(255);
            }
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    static constexpr char kSetpriv[] = "/usr/bin/setpriv";
    const ::tornelvox::testing::TemporaryFolder temporary_{"tvx-stop"};
    std::string folder_;
    std::string link_;
    std::string node_;  // the pseudo-terminal's slave
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> run_as_;
    std::unique_ptr<Child> emulator_;
};

struct HeldPortCase {
    const char *name;
    std::vector<std::string> command;
    std::vector<std::string> emulator;  // options that keep the command on the line
    int signal_number;
    bool stop_signal;  // ends the program "cancelled"; any other ends it by the signal (one
                       // that dumps no core, which would be left in the working folder)
};

void PrintTo(const HeldPortCase &c, std::ostream *os) {
    *os << c.name;
}

class HeldPortTest : public StopAsUserTest, public ::testing::WithParamInterface<HeldPortCase> {};

// A signal while a command holds a port ends the program as before, and the next program can open
// the port: its exclusive mode was given back.
TEST_P(HeldPortTest, TheNextProgramCanOpenThePort) {
    const HeldPortCase &c = GetParam();
    const std::string link = StartEmulator(c.emulator);
    ASSERT_FALSE(node_.empty());
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"--port", link});
    auto program = StartProgram(args);
    ASSERT_TRUE(AwaitHeld(program->Pid())) << program->Wait(kRunLimit).err;
    program->Signal(c.signal_number);
    const Finished stopped = program->Wait(kRunLimit);
    if (c.stop_signal) {
        EXPECT_TRUE(stopped.exited) << stopped.err;
        EXPECT_EQ(stopped.status, cli::ToInt(cli::ExitStatus::kCancelled)) << stopped.out;
        EXPECT_NE(stopped.out.find("\"status\":\"cancelled\""), std::string::npos) << stopped.out;
    } else {
        EXPECT_FALSE(stopped.exited) << stopped.out << stopped.err;
    }
    const int opened = OpenAsUser(node_);
    EXPECT_EQ(opened, 0) << std::error_code(opened, std::generic_category()).message();
}

const std::vector<std::string> kNeverReads = {"--never-reads"};
const std::vector<std::string> kSilentCallerId = {"--silent-setting", "1"};

INSTANTIATE_TEST_SUITE_P(
    Signals, HeldPortTest,
    ::testing::Values(
        HeldPortCase{"CheckInterrupted", {"check", "--json"}, kNeverReads, SIGINT, true},
        HeldPortCase{"CheckHungUp", {"check", "--json"}, kNeverReads, SIGHUP, true},
        HeldPortCase{"SettingsTerminated", {"settings", "--json"}, kSilentCallerId, SIGTERM, true},
        HeldPortCase{"PortsInterrupted", {"ports", "--json"}, kNeverReads, SIGINT, true},
        HeldPortCase{"CheckAlarm", {"check", "--json"}, kNeverReads, SIGALRM, false},
        HeldPortCase{"SettingsUser1", {"settings", "--json"}, kSilentCallerId, SIGUSR1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The next check by the user finds the adapter, instead of a port busy, held by the emulator.
TEST_F(StopAsUserTest, TheNextCheckFindsTheAdapter) {
    const std::string link = StartEmulator(kSilentCallerId);
    auto program = StartProgram({"settings", "--json", "--port", link});
    ASSERT_TRUE(AwaitHeld(program->Pid())) << program->Wait(kRunLimit).err;
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(kRunLimit).status, cli::ToInt(cli::ExitStatus::kCancelled));
    const Finished next = StartProgram({"check", "--port", link})->Wait(kRunLimit);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find("Port busy"), std::string::npos) << next.out;
}

}  // namespace
}  // namespace tornelvox::cli_test
