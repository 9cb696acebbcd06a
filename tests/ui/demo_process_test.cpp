// The window program as a process of its own, run by an ordinary user (nobody, when the tests run
// as root): in the demo mode it links its emulated adapter in the user's runtime folder, never
// under /dev, says where once its window is up, and ends with status 0 on SIGTERM, SIGINT or
// SIGHUP, the link and folder gone, keeping SIGHUP ignored under nohup; without --emulated Qt's
// options change nothing; --help, --version and a wrong option end it before any window. A command
// line stopped while it holds the demo's port gives it back.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/support/temporary_folder.h"

namespace tornelvox::testing {
namespace {

namespace fs = std::filesystem;
using cli_test::Child;
using cli_test::Finished;
using std::chrono::milliseconds;

constexpr milliseconds kStartLimit{30000};
constexpr milliseconds kEndLimit{20000};

// True when the signal is in the process's set named by field ("SigCgt": it has a handler for
// it, "SigIgn": it ignores it), as /proc shows it.
bool InSignalSet(pid_t pid, const std::string &field, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        const unsigned long long set = std::stoull(line.substr(field.size() + 1), nullptr, 16);
        return (set >> (signal_number - 1) & 1U) != 0;
    }
    return false;
}

bool CatchesSigterm(pid_t pid) {
    return InSignalSet(pid, "SigCgt", SIGTERM);
}

class DemoProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temporary_.path().empty());
        folder_ = temporary_.path().string();
        uid_ = getuid();
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");  // NOLINT(concurrency-mt-unsafe): test setup
            if (nobody == nullptr) GTEST_SKIP() << "no ordinary user to run the program as";
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
            const group *nogroup =
                getgrnam("nogroup");  // NOLINT(concurrency-mt-unsafe): test setup
            if (nogroup != nullptr) gid_ = nogroup->gr_gid;
            run_as_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                       "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
        }
        // Copies the user can run, whoever owns the build folder.
        program_ = folder_ + "/tornelvox-utility";
        command_line_ = folder_ + "/tornelvox";
        for (const auto &[from, to] : {std::pair{TORNELVOX_UTILITY_PATH, program_},
                                       std::pair{TORNELVOX_PATH, command_line_}}) {
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        }
        for (const char *sub : {"", "/run", "/home"}) {
            const std::string path = folder_ + sub;
            if (*sub != '\0') {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            }
            ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
        }
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    }

    // nohup: started with SIGHUP ignored, as nohup starts a program.
    std::unique_ptr<Child> Start(const std::vector<std::string> &arguments, bool runtime_folder,
                                 bool nohup = false) {
        std::vector<std::string> argv = run_as_;
        if (nohup) argv.push_back("/usr/bin/nohup");
        argv.push_back(program_);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Child>(
            argv, std::vector<std::string>{
                      "QT_QPA_PLATFORM=offscreen", "HOME=" + folder_ + "/home",
                      "XDG_STATE_HOME=" + folder_ + "/home/state", "TMPDIR=" + folder_,
                      "XDG_RUNTIME_DIR=" + (runtime_folder ? folder_ + "/run" : "")});
    }

    // The command line, as the user, with the same state folder.
    std::unique_ptr<Child> StartCommandLine(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = run_as_;
        argv.push_back(command_line_);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Child>(
            argv, std::vector<std::string>{"HOME=" + folder_ + "/home",
                                           "XDG_STATE_HOME=" + folder_ + "/home/state"});
    }

    // Short: the node's path must fit a port's name.
    const TemporaryFolder temporary_{"tvx", kLongestDemoNodePath};
    std::string folder_;
    std::string program_;
    std::string command_line_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> run_as_;
};

// Every stop signal ends the program with status 0 and takes the link with it, a hangup as well
// (the terminal that ran it was closed); started under nohup, the program leaves SIGHUP ignored.
TEST_F(DemoProcess, LinksItsAdapterInTheRuntimeFolderAndEndsOnAStopSignal) {
    const std::string runtime_folder = folder_ + "/run/tornelvox-utility";
    const struct {
        const char *name;
        bool runtime_folder;  // XDG_RUNTIME_DIR set
        std::string folder;   // where the link must be
        int signal_number;    // sent to end it
        bool nohup;           // started with SIGHUP ignored
    } cases[] = {
        {"runtime folder", true, runtime_folder, SIGTERM, false},
        {"no runtime folder", false, folder_ + "/tornelvox-utility-" + std::to_string(uid_),
         SIGTERM, false},
        {"hangup", true, runtime_folder, SIGHUP, false},
        {"interrupt", true, runtime_folder, SIGINT, false},
        {"nohup", true, runtime_folder, SIGTERM, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto program = Start({"--emulated", "--full-speed"}, c.runtime_folder, c.nohup);
        ASSERT_TRUE(program->Started());
        const std::optional<std::string> line = program->ReadLine(kStartLimit);
        ASSERT_TRUE(line.has_value()) << program->Wait(kEndLimit).err;
        const std::string link = c.folder + "/cu.usbserial-EMULATED";
        EXPECT_EQ(*line, "Emulated adapter at " + link);
        struct stat info {};
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(lstat(c.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, uid_);

        // Its handlers are in place once it has said where its adapter is.
        EXPECT_EQ(InSignalSet(program->Pid(), "SigIgn", SIGHUP), c.nohup);
        EXPECT_EQ(InSignalSet(program->Pid(), "SigCgt", SIGHUP), !c.nohup);

        program->Signal(c.signal_number);
        const Finished finished = program->Wait(kEndLimit);
        EXPECT_TRUE(finished.exited) << finished.err;
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_FALSE(fs::exists(c.folder));
    }
}

// Without --emulated there is no demo: Qt's standard options go to Qt (the style, the platform,
// with one dash or two), --full-speed alone changes nothing, and SIGTERM still ends the program
// with status 0, nothing on stdout, no runtime folder made.
TEST_F(DemoProcess, WithoutTheDemoQtOptionsAndFullSpeedChangeNothing) {
    auto program = Start({"--full-speed", "-platform", "offscreen", "--style", "fusion",
                          "-stylesheet=", "-reverse", "-qwindowtitle", "A title"},
                         true);
    ASSERT_TRUE(program->Started());
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!CatchesSigterm(program->Pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(CatchesSigterm(program->Pid())) << program->Wait(kEndLimit).err;
    program->Signal(SIGTERM);
    const Finished finished = program->Wait(kEndLimit);
    EXPECT_TRUE(finished.exited) << finished.err;
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_FALSE(fs::exists(folder_ + "/run/tornelvox-utility"));
}

// --help and --version print and end with 0, a wrong option or version is refused with a message
// and status 2: all before any window, so that no display is needed for them.
TEST_F(DemoProcess, HelpVersionAndWrongOptionsEndWithoutAWindowOrADisplay) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> out;  // what stdout holds; nothing at all when empty
        std::string err;               // what stderr holds
    } cases[] = {
        {{"--help"},
         0,
         {"Usage: tornelvox-utility", "--emulated", "--full-speed", "-platform"},
         ""},
        {{"-h"}, 0, {"Usage: tornelvox-utility"}, ""},
        {{"--emulated", "--help"}, 0, {"Usage: tornelvox-utility"}, ""},
        {{"--version"}, 0, {"tornelvox-utility 6.03"}, ""},
        {{"--bogus"}, 2, {}, "tornelvox-utility: "},
        {{"--emulated", "file"}, 2, {}, "file"},
        {{"-emulated"}, 2, {}, "-emulated"},
        {{"--emulated-version=0x302"}, 2, {}, "--emulated-version"},
        {{"--emulated=1000"}, 2, {}, "hexadecimal"},
        {{"--emulated=6.03"}, 2, {}, "hexadecimal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Child program(argv, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=",
                             "XDG_RUNTIME_DIR=" + folder_ + "/run"});
        const Finished finished = program.Wait(kEndLimit);
        EXPECT_TRUE(finished.exited) << finished.err;
        EXPECT_EQ(finished.status, c.status) << finished.err;
        for (const std::string &text : c.out) {
            EXPECT_NE(finished.out.find(text), std::string::npos) << text << "\n" << finished.out;
        }
        if (c.out.empty()) {
            EXPECT_EQ(finished.out, "");
        }
        EXPECT_NE(finished.err.find(c.err), std::string::npos) << finished.err;
        if (c.status == 0) {
            EXPECT_EQ(finished.err, "");
        }
        EXPECT_FALSE(fs::exists(folder_ + "/run/tornelvox-utility"));
    }
}

// True when process pid has the terminal node (by its device number) open, as /proc shows it.
bool HoldsNode(pid_t pid, dev_t node) {
    std::error_code error;
    for (const auto &entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        struct stat target {};
        if (stat(entry.path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == node) {
            return true;
        }
    }
    return false;
}

// The command line stopped while it reads the demo adapter's settings gives the port back: the
// user's next check finds the adapter, rather than a port busy and held by the demo window itself.
// The read is short: the stop is sent as soon as the port is seen open, again until it lands
// while the port is held.
TEST_F(DemoProcess, ACommandLineStoppedOnItsPortGivesItBack) {
    auto window = Start({"--emulated"}, true);
    const std::optional<std::string> line = window->ReadLine(kStartLimit);
    ASSERT_TRUE(line.has_value()) << window->Wait(kEndLimit).err;
    const std::string link = line->substr(line->rfind(' ') + 1);
    struct stat node {};
    ASSERT_EQ(stat(link.c_str(), &node), 0) << link;

    bool stopped_holding = false;
    for (int attempt = 0; attempt < 50 && !stopped_holding; ++attempt) {
        auto settings = StartCommandLine({"settings", "--json", "--port", link});
        const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
        while (!HoldsNode(settings->Pid(), node.st_rdev) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        settings->Signal(SIGINT);
        const Finished finished = settings->Wait(kEndLimit);
        ASSERT_TRUE(finished.exited) << finished.err;
        stopped_holding = finished.status == 4;  // cancelled, not ended by itself
    }
    if (!stopped_holding) GTEST_SKIP() << "the settings read always ended before its stop";

    auto check = StartCommandLine({"check", "--port", link});
    const Finished next = check->Wait(kEndLimit);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find("Port busy"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("held by"), std::string::npos) << next.out;

    window->Signal(SIGTERM);
    EXPECT_EQ(window->Wait(kEndLimit).status, 0);
}

}  // namespace
}  // namespace tornelvox::testing
