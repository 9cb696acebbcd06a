// Why a node could not be opened: holders found in a folder standing for /proc, permissions
// checked by a child process without privileges, the brltty hint and the plain error texts.
#include "serial/port_diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/link_session.h"
#include "tests/support/temporary_folder.h"

namespace tornelvox {
namespace {

namespace fs = std::filesystem;

// Every explanation is whole log lines: each starts with a tab and ends with a newline.
void ExpectLogLines(const std::string &text) {
    // An empty explanation has no lines, so the loop below would pass it untouched; it is rejected
    // outright instead.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    // Each pass checks the byte at a line start, then jumps past the next newline. For
    // "\ta\n\tb\n" the starts visited are 0 and 3, and the loop ends when start reaches 6. A last
    // line without a newline stops the loop, and the check on the final byte above has already
    // reported it.
    for (std::size_t start = 0; start < text.size();) {
        EXPECT_EQ(text[start], '\t') << "line at " << start << " of:\n" << text;
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Plain substring searches: every part of expected must occur somewhere in text and no part of
// absent may. Each miss is reported on its own with the whole text, and either list may be empty.
void ExpectMentions(const std::string &text, const std::vector<std::string> &expected,
                    const std::vector<std::string> &absent) {
    for (const std::string &part : expected) {
        EXPECT_NE(text.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << text;
    }
    for (const std::string &part : absent) {
        EXPECT_EQ(text.find(part), std::string::npos) << "unexpected \"" << part << "\" in:\n"
                                                      << text;
    }
}

// Gives each test a temporary folder holding a regular file named ttyUSB0 that stands for the
// node, and a LinkSession whose settings a test may change before calling into the diagnosis.
class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temporary_.path().empty());
        folder_ = temporary_.path().string();
        node_ = folder_ + "/ttyUSB0";
        // One NUL byte is enough for the file to exist, so the node path can be linked to, stat'ed
        // and chown'ed by the tests that follow.
        std::ofstream(node_).put('\0');
    }
    const testing::TemporaryFolder temporary_{"tornelvox-diag"};
    std::string folder_;
    std::string node_;
    LinkSession session;
};

// How a process's descriptor table refers to the node, if at all.
enum class Holds { kNothing, kNode, kAlias };

struct Process {
    std::string pid;   // kOwnPid: this test process
    std::string comm;  // empty: no comm file
    Holds holds;
};

// A marker, not a pid: AddProcess swaps it for this process's real pid, which is only known at run
// time.
const std::string kOwnPid = "own";

struct HolderCase {
    const char *name;
    int error;
    std::vector<Process> processes;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
    bool modem_manager_advice;
};

// Builds a folder shaped like /proc and points the session's ProcRoot at it. alias_ is a symlink
// to the node, so a holder can refer to the node under another name.
class PortDiagnosisHolders : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        proc_ = folder_ + "/proc";
        alias_ = folder_ + "/usb-adapter-if00";
        other_ = folder_ + "/log.txt";
        std::ofstream(other_) << "x";
        fs::create_symlink(node_, alias_);
        fs::create_directories(proc_ + "/sys");  // not a process: skipped
        std::ofstream(proc_ + "/uptime") << "1.0\n";
        session.Settings.ProcRoot = proc_;
    }
    // A process folder with a comm file and descriptors on an unrelated file, a vanished file
    // and, as asked, the node itself or a link leading to it.
    void AddProcess(const Process &process) {
        // With kOwnPid the folder is named after this test process, so the case checks that the
        // diagnosis leaves its own process out of the holders.
        const std::string pid = process.pid == kOwnPid ? std::to_string(getpid()) : process.pid;
        const std::string folder = proc_ + "/" + pid;
        fs::create_directories(folder + "/fd");
        if (!process.comm.empty()) std::ofstream(folder + "/comm") << process.comm << "\n";
        // Every process folder gets a descriptor to an unrelated file and one whose target does
        // not exist, so the holder search meets a non-matching link and a dangling one each time.
        fs::create_symlink(other_, folder + "/fd/1");
        fs::create_symlink(folder_ + "/deleted", folder + "/fd/2");
        // Only descriptor 7 can lead to the node, either straight to node_ or through alias_;
        // kNothing leaves it out.
        if (process.holds == Holds::kNode) fs::create_symlink(node_, folder + "/fd/7");
        if (process.holds == Holds::kAlias) fs::create_symlink(alias_, folder + "/fd/7");
    }
    std::string proc_;
    std::string alias_;
    std::string other_;
};

TEST_F(PortDiagnosisHolders, NamesTheProgramsHoldingTheNodeOrSaysWhyNoneAreSeen) {
    const std::vector<std::string> kModemManagerSteps = {
        "sudo systemctl stop ModemManager", "sudo systemctl disable --now ModemManager",
        "unplug the adapter and plug it in again"};
    // Each case gives the error number, the fake processes, the phrases that must and must not
    // appear, and whether the ModemManager steps are expected. A holder with no comm file is
    // expected to be named by its pid alone.
    const HolderCase cases[] = {
        {"one holder",
         EWOULDBLOCK,
         {{"4101", "minicom", Holds::kNode}, {"4102", "bash", Holds::kNothing}},
         {"is open in another program. Close it first", "held by minicom (process 4101)\n"},
         {"bash", "system service", "ModemManager"},
         false},
        {"two holders, one through a link to the node",
         EBUSY,
         {{"4101", "minicom", Holds::kNode},
          {"4102", "bash", Holds::kNothing},
          {"4103", "screen", Holds::kAlias}},
         {"Close them first", "held by minicom (process 4101)\n",
          "held by screen (process 4103)\n"},
         {"bash", "system service"},
         false},
        {"holder without a readable name",
         EBUSY,
         {{"4104", "", Holds::kNode}},
         {"held by process 4104\n"},
         {"system service"},
         false},
        {"ModemManager holds it",
         EBUSY,
         {{"812", "ModemManager", Holds::kNode}},
         {"held by ModemManager (process 812)\n"},
         {"system service"},
         true},
        {"no holder visible, ModemManager running",
         EAGAIN,
         {{"812", "ModemManager", Holds::kNothing}, {"4102", "bash", Holds::kNothing}},
         {"a system service may hold it"},
         {"held by"},
         true},
        {"no holder visible, no ModemManager",
         EBUSY,
         {{"4102", "bash", Holds::kNothing}},
         {"a system service may hold it"},
         {"held by", "ModemManager"},
         false},
        {"this process is not a holder",
         EBUSY,
         {{kOwnPid, "serial_tests", Holds::kNode}},
         {"a system service may hold it"},
         {"held by", "serial_tests"},
         false},
    };
    // Each case starts from an empty proc_, so processes written for an earlier case cannot be
    // found as holders in a later one.
    for (const HolderCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(proc_);
        fs::create_directories(proc_);
        for (const Process &process : c.processes) AddProcess(process);
        // The error number is passed in, not produced by an open. EWOULDBLOCK, EAGAIN and EBUSY
        // are all expected to lead to the holder search.
        const std::string text = ExplainOpenFailure(session, node_, c.error);
        ExpectLogLines(text);
        ExpectMentions(text, c.expected, c.absent);
        // Whatever the case, the explanation has to name the node's path.
        EXPECT_NE(text.find(node_), std::string::npos) << text;
        // The ModemManager steps are expected exactly when a case asks for them; otherwise no
        // systemctl command may appear at all.
        if (c.modem_manager_advice) {
            ExpectMentions(text, kModemManagerSteps, {});
        } else {
            ExpectMentions(text, {}, {"systemctl"});
        }
    }
}

// ProcRoot names a folder that does not exist, so no process can be listed, and the text must fall
// back to the system-service guess without naming ModemManager.
TEST_F(PortDiagnosisHolders, NoProcFolderMeansNoHolderCanBeSeen) {
    session.Settings.ProcRoot = folder_ + "/absent";
    const std::string text = ExplainOpenFailure(session, node_, EBUSY);
    ExpectLogLines(text);
    ExpectMentions(text, {"a system service may hold it"}, {"held by", "ModemManager"});
}

// A real process that holds a terminal and has renamed itself: a process names itself as it
// likes, escape sequences and line breaks included, and the name must not reach the log as it is.
TEST(PortDiagnosisHolderName, AProcessNamedWithControlsIsShownEscaped) {
    const LinkSession session;
    // A pseudo-terminal gives a real terminal node that the test can open without privileges; the
    // child holds it while the parent asks for the diagnosis.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): only the test's thread calls ptsname
    const std::string node = ptsname(master);
    // Clear screen, CSI raw and in UTF-8, a line break that would start a forged log line.
    static const char kName[] = "\x1b[2J\x9b\xc2\x9b\n\tforged";
    // The pipe makes the parent wait until the child has opened the node and renamed itself. The
    // child sends 'y' if its open worked and 'n' if not.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int held = open(node.c_str(), O_RDWR | O_NOCTTY);
        // The kernel keeps at most 15 bytes of a name plus the terminator; kName is exactly 15
        // bytes (4 for the clear screen, 3 for the two CSI forms, 2 for the line break and tab, 6
        // for "forged"), so it is kept whole.
        prctl(PR_SET_NAME, kName, 0, 0, 0);
        const char done = held >= 0 ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1) _exit(1);
        // pause keeps the child alive, and so its descriptor open, until the parent kills it.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 'n';
    EXPECT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);

    // The diagnosis runs only if the child holds the node, and before the child is killed. The
    // assertions come after the cleanup, so a failing one cannot leave the child running or the
    // master open.
    const std::string text = held == 'y' ? ExplainOpenFailure(session, node, EBUSY) : std::string();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(master);

    ASSERT_EQ(held, 'y');
    ExpectLogLines(text);
    // Each control and stray byte must appear as a \x escape, and none of the raw bytes, nor the
    // forged line start, may reach the text.
    ExpectMentions(text,
                   {"held by \\x1B[2J\\x9B\\xC2\\x9B\\x0A\\x09forged (process " +
                    std::to_string(child) + ")\n"},
                   {"\x1b", "\x9b", "\n\tforged"});
}

// Permission cases need a process that is refused access: a child that drops root's
// privileges for those of the unprivileged user `nobody` and then opens the node.
struct PermissionCase {
    const char *name;
    gid_t node_group;
    mode_t node_mode;
    gid_t process_group;  // the child's only group
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

class PortDiagnosisPermissions : public TempFolder {
  protected:
    void SetUp() override {
        // Switching users needs root. The test is skipped rather than failed without root, without
        // nobody or dialout, or when nobody is already a listed member of dialout, since the first
        // case could then not be refused.
        if (getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
        const passwd *nobody = getpwnam("nobody");  // NOLINT(concurrency-mt-unsafe): test setup
        if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
        nobody_uid_ = nobody->pw_uid;
        nobody_group_ = nobody->pw_gid;
        const group *dialout = getgrnam("dialout");  // NOLINT(concurrency-mt-unsafe): test setup
        if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
        dialout_ = dialout->gr_gid;
        for (int i = 0; dialout->gr_mem[i] != nullptr; ++i) {
            if (std::string(dialout->gr_mem[i]) == "nobody") GTEST_SKIP() << "nobody in dialout";
        }
        const group *nogroup = getgrgid(nobody_group_);  // NOLINT(concurrency-mt-unsafe)
        if (nogroup == nullptr) GTEST_SKIP() << "nobody's group has no name";
        nobody_group_name_ = nogroup->gr_name;
        TempFolder::SetUp();
        // Mode 0711: group and others can pass through the folder to the node but not list it, so
        // any refusal comes from the node's own owner, group and mode.
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    // The explanation a child running as nobody with only `process_group` gets for the node;
    // "opened" if it was not refused, "no drop" if privileges could not be dropped.
    std::string ExplainInChild(gid_t process_group) {
        int channel[2];
        if (pipe(channel) != 0) return "no pipe";
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            std::string text = "no drop";
            // Groups are cleared and the gid is set while still root, because neither call is
            // allowed after setuid to nobody. Afterwards process_group is the child's only group.
            if (setgroups(0, nullptr) == 0 && setgid(process_group) == 0 &&
                setuid(nobody_uid_) == 0) {
                const int fd = open(node_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                // errno is read right after the failed open, before any other call can change it.
                text = fd >= 0 ? "opened" : ExplainOpenFailure(session, node_, errno);
            }
            const ssize_t written = write(channel[1], text.data(), text.size());
            // _exit leaves the forked copy without running the parent's exit handlers and static
            // destructors a second time; the exit status only says whether the whole text was
            // written.
            _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        close(channel[1]);
        std::string text;
        char buffer[4096];
        ssize_t length = 0;
        // Reading to end of file collects the whole text however the writes split it. If fork
        // failed, child is negative, nothing is read and the result is empty.
        while (child > 0 && (length = read(channel[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(length));
        }
        close(channel[0]);
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        return text;
    }
    uid_t nobody_uid_ = 0;
    gid_t nobody_group_ = 0;
    gid_t dialout_ = 0;
    std::string nobody_group_name_;
};

TEST_F(PortDiagnosisPermissions, NamesTheGroupAndHowToJoinIt) {
    // The assertion proves no group has this id, so the second case sees a group that can only be
    // shown by its number.
    constexpr gid_t kUnnamedGroup = 54321;
    ASSERT_EQ(getgrgid(kUnnamedGroup), nullptr);  // NOLINT(concurrency-mt-unsafe)
    // In the third case the node belongs to nobody's own group while the child runs with only
    // dialout, so nobody is in the group by the database but not in the running process.
    const PermissionCase cases[] = {
        {"not in the node's group",
         dialout_,
         0660,
         nobody_group_,
         {"belongs to group dialout, and user nobody is not in that group",
          "sudo usermod -aG dialout nobody\n", "log out and log in again"},
         {"newgrp"}},
        {"node's group has no name",
         kUnnamedGroup,
         0660,
         nobody_group_,
         {"belongs to group 54321,", "sudo usermod -aG 54321 nobody\n"},
         {}},
        {"in the group database, not in this session",
         nobody_group_,
         0660,
         dialout_,
         {"user nobody is in that group, but this login session does not have it yet",
          "newgrp " + nobody_group_name_ + ")", "Log out and log in again"},
         {"usermod"}},
        {"group has no access either",
         dialout_,
         0600,
         nobody_group_,
         {"is not readable and writable for user nobody (owner root, group dialout, mode 0600)"},
         {"usermod", "newgrp"}},
    };
    for (const PermissionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Owner root and the case's group; 0660 lets owner and group in, while 0600 lets in only
        // root.
        ASSERT_EQ(chown(node_.c_str(), 0, c.node_group), 0);
        ASSERT_EQ(chmod(node_.c_str(), c.node_mode), 0);
        const std::string text = ExplainInChild(c.process_group);
        // A system that forbids the drop cannot run these cases, so the test is skipped instead of
        // reporting a misleading explanation.
        if (text == "no drop") GTEST_SKIP() << "privileges cannot be dropped here";
        ExpectLogLines(text);
        ExpectMentions(text, c.expected, c.absent);
        EXPECT_NE(text.find("Permission denied: " + node_), std::string::npos) << text;
    }
}

// A member whose process has the group is refused only by access control lists or security
// policies, which plain permissions cannot arrange; the decision is checked directly.
TEST(PortDiagnosisGroupAdvice, FollowsMembershipInDatabaseAndProcess) {
    // GroupAccessAdvice takes both memberships as flags, so all four combinations are checked
    // without changing any real user or group.
    struct Case {
        bool in_database;
        bool in_process;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {false, false, {"sudo usermod -aG dialout ana\n", "log out and log in again"}, {"newgrp"}},
        {true, false, {"does not have it yet", "newgrp dialout"}, {"usermod"}},
        {true, true, {"access control list", "security policy"}, {"usermod", "newgrp"}},
        {false, true, {"access control list", "security policy"}, {"usermod", "newgrp"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in_database << c.in_process);
        const std::string text =
            GroupAccessAdvice("/dev/ttyUSB0", "dialout", "ana", c.in_database, c.in_process);
        ExpectLogLines(text);
        ExpectMentions(text, c.expected, c.absent);
    }
}

TEST(PortDiagnosisOtherErrors, SayTheNodeIsGoneOrGiveTheSystemText) {
    const LinkSession session;
    // Each text is a prefix, checked with rfind at position 0, so it must begin the explanation;
    // only the start is fixed, and the ENOENT one leaves its line ending open.
    const std::pair<int, std::string> cases[] = {
        {ENOENT, "\t   Not found: /dev/ttyUSB7 is gone; the adapter was unplugged."},
        {EIO, "\t   Cannot open /dev/ttyUSB7: Input/output error\n"},
        {ENXIO, "\t   Cannot open /dev/ttyUSB7: No such device or address\n"},
    };
    for (const auto &[error, start] : cases) {
        const std::string text = ExplainOpenFailure(session, "/dev/ttyUSB7", error);
        ExpectLogLines(text);
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    }
}

// A node's name is whoever made it's: whatever the reason, it shows escaped, and a line break in
// it starts no line that reads as the program's own.
TEST(PortDiagnosisOtherErrors, ANodeNameIsShownEscapedWhateverTheReason) {
    const LinkSession session;
    // The name carries a line break and tab followed by text shaped like one of the program's own
    // lines, an escape sequence and a byte that is not UTF-8.
    const std::string node = "/nonexistent/cu.usb\n\t   Port busy: forged\x1b[2J\xfe";
    const std::string shown = "/nonexistent/cu.usb\\x0A\\x09   Port busy: forged\\x1B[2J\\xFE";
    // The same escaping is expected whether the error is a missing node, an I/O failure, a busy
    // node, a refusal or a node that is not a terminal.
    for (const int error : {ENOENT, EIO, EBUSY, EACCES, ENOTTY}) {
        SCOPED_TRACE(error);
        const std::string text = ExplainOpenFailure(session, node, error);
        ExpectLogLines(text);
        ExpectMentions(text, {shown}, {"\n\t   Port busy: forged", "\x1b", "\xfe"});
    }
}

class PortDiagnosisBrltty : public TempFolder {};

TEST_F(PortDiagnosisBrltty, HintOnlyWhenTheProgramIsInstalled) {
    // From these cases a hint appears only when some colon-separated entry names an existing
    // regular file; a missing path, a folder, an empty list or an empty entry gives none.
    const std::string program = node_;  // any regular file stands for the program
    const std::string missing = folder_ + "/missing";
    const std::string directory = folder_;
    const std::pair<std::string, bool> cases[] = {
        {program, true},  {missing + ":" + program, true},
        {missing, false}, {directory, false},
        {"", false},      {":", false},
    };
    for (const auto &[paths, installed] : cases) {
        SCOPED_TRACE(paths);
        session.Settings.BrlttyProgramPaths = paths;
        const std::string hint = BrlttyHint(session);
        // Without the program the hint must be exactly empty, not a line saying so, so callers can
        // append it unconditionally.
        if (!installed) {
            EXPECT_EQ(hint, "");
            continue;
        }
        ExpectLogLines(hint);
        ExpectMentions(hint,
                       {"brltty is installed", "claim some USB serial adapters",
                        "sudo systemctl mask brltty-udev.service brltty.service\n",
                        "plug it in again", "removing the brltty package"},
                       {});
    }
}

}  // namespace
}  // namespace tornelvox
