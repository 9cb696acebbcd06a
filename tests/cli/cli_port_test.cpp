// How the program opens ports when it is started without standard descriptors or given a node
// that is not a serial port, that does not exist, or that the user may not open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/exit_status.h"
#include "cli_fixture.h"

namespace tornelvox::cli_test {
namespace {

// A service, or `<&-`, may start the program with standard input closed; the port must still be
// found and opened, not taken for closed because it got descriptor 0.
TEST_F(CliTest, CheckWorksWithStandardInputClosed) {
    const std::string link = StartEmulator(1);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-"};
    const std::vector<std::string> program = Argv({"check"});
    argv.insert(argv.end(), program.begin(), program.end());
    Child child(argv, Environment());
    const Finished finished = child.Wait(kRunLimit);
    ASSERT_TRUE(finished.exited) << finished.out << finished.err;
    EXPECT_EQ(finished.status, cli::ToInt(cli::ExitStatus::kSuccess))
        << finished.out << finished.err;
    EXPECT_NE(finished.out.find(" Found device on " + link + "\n"), std::string::npos)
        << finished.out;
}

// A node given with --port that is not a terminal is refused unopened, with what it is.
TEST_F(CliTest, GivenPortThatIsNoTerminalIsRefused) {
    const Finished finished = Run({"check", "--port", "/dev/null"});
    ASSERT_TRUE(finished.exited) << finished.out << finished.err;
    EXPECT_EQ(finished.status, cli::ToInt(cli::ExitStatus::kNotFound));
    EXPECT_NE(finished.out.find("\t   Not a serial port: /dev/null is a character device 1:3 "
                                "(mem), not a terminal"),
              std::string::npos)
        << finished.out << finished.err;
}

// A node given with --port that does not exist was mistyped or never plugged in; only a node that
// was there (a link whose device is gone) was unplugged.
TEST_F(CliTest, GivenPortThatDoesNotExistIsSaidNotToExist) {
    const std::string gone = DeviceDir() + "/cu.usbserial-gone";
    std::filesystem::create_symlink(root_ / "no-such-device", gone);
    const struct {
        std::string port;
        bool exists;
    } nodes[] = {{DeviceDir() + "/ttyUSB9", false}, {gone, true}};
    for (const auto &node : nodes) {
        for (const char *command : {"check", "ports"}) {
            const Finished finished = Run({command, "--port", node.port});
            EXPECT_EQ(finished.status, cli::ToInt(cli::ExitStatus::kNotFound)) << finished.out;
            const bool said_missing = finished.out.find("\t   Not found: there is no device node " +
                                                        node.port + ". ") != std::string::npos;
            const bool said_unplugged = finished.out.find("unplugged") != std::string::npos;
            EXPECT_EQ(said_missing, !node.exists) << command << "\n" << finished.out;
            EXPECT_EQ(said_unplugged, node.exists) << command << "\n" << finished.out;
        }
    }
}

// A user who may not open the adapter's node is told why once, in the node's entry of `ports`,
// not in the probe's log as well. Run as root, the program runs as the user nobody.
TEST_F(CliTest, PortsSaysThePermissionReasonOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    StartEmulator(1);  // its terminal is root's, and no other user's to open
    for (const std::filesystem::path &folder : {root_, root_ / "dev"}) {
        std::filesystem::permissions(
            folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add);
    }
    Child program({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   test::kTornelvoxPath, "ports", "--device-dir", DeviceDir()},
                  {});
    const Finished finished = program.Wait(kRunLimit);
    const std::string reason = "\t   Permission denied: ";
    const std::size_t first = finished.out.find(reason);
    ASSERT_NE(first, std::string::npos) << finished.out << finished.err;
    EXPECT_EQ(finished.out.find(reason, first + 1), std::string::npos) << finished.out;
}

}  // namespace
}  // namespace tornelvox::cli_test
