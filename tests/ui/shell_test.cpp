// Ending the program while the update worker runs: by the Close button, or by closing the main
// window with its own control, each confirmed when the window asks. Each runs in a fresh copy
// of the test program, which must end at once with status 0, without a crash, a hang or a
// sanitizer report. A signal that ends the program while its port is open gives the port's
// exclusive mode back.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "tests/cli/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/ui/ui_fixture.h"
#include "ui/app_delegate.h"

namespace tornelvox::testing {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// The process ends by quick_exit: the device folder goes with it.
std::string folder_to_remove;
void RemoveFolder() {
    std::filesystem::remove_all(folder_to_remove);
}

class ShellDeathTest : public MainWindowTest {
  protected:
    // In the program that is to end: a running update, its erase slowed down so that it is
    // still running when the program ends. The question before closing is answered Yes.
    void StartUpdate(ViewController &window) {
        folder_to_remove = folder_;
        std::at_quick_exit(RemoveFolder);
        window.findChild<QPushButton *>("bCheckDevice")->click();
        if (!WaitFor([&] { return !window.BackgroundActionRunning(); })) std::abort();
        window.findChild<QPushButton *>("bUpdateFirmware")->click();
        if (!adapter_->WaitForFrames(kCmdEraseStep, 2, std::chrono::seconds(20))) std::abort();
        WhenShown(&window, "CloseDuringUpdateQuestion", [](QWidget *question) {
            static_cast<QMessageBox *>(question)->button(QMessageBox::Yes)->click();
        });
    }

    // The whole program, arguments included, with a script that starts an update and then
    // closes the main window as the window system's close control does.
    void RunProgramAndCloseItsWindowDuringAnUpdate() {
        PlugAdapter({.version = kOlderVersion, .erase_delay_ms = 200});
        window_.reset();
        QTimer::singleShot(0, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<ViewController *>(widget);
                if (window == nullptr) continue;
                // The program's own session, set up as the fixture's is.
                PrepareSession(window->Session());
                StartUpdate(*window);
                window->windowHandle()->close();
            }
        });
        char name[] = "tornelvox-utility";
        char ignored[] = "--full-speed";  // without --emulated it changes nothing
        char *arguments[] = {name, ignored, nullptr};
        ApplicationMain(2, arguments);
    }
};

TEST_F(ShellDeathTest, CloseDuringAnUpdateEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            PlugAdapter({.version = kOlderVersion, .erase_delay_ms = 200});
            StartUpdate(*window_);
            Button("bClose")->click();
            std::abort();  // not reached
        },
        ExitedWithCode(0), Not(HasSubstr("Sanitizer")));
}

TEST_F(ShellDeathTest, CloseDuringACheckOfASilentCandidateEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            session_->Settings.ReadCallTimeoutMs = kDefaultReadCallTimeoutMs;
            EmulatedAdapter silent({.never_reads = true});
            if (!silent.Start() || !silent.LinkAt(folder_ + "/cu.usbserial-silent")) std::abort();
            folder_to_remove = folder_;
            std::at_quick_exit(RemoveFolder);
            Button("bCheckDevice")->click();
            if (!WaitFor([&] { return Log().find("Check port") != std::string::npos; })) {
                std::abort();
            }
            Button("bClose")->click();  // no question: no update runs
            std::abort();               // not reached
        },
        ExitedWithCode(0), Not(HasSubstr("Sanitizer")));
}

TEST_F(ShellDeathTest, ClosingTheMainWindowDuringAnUpdateEndsTheProgram) {
    EXPECT_EXIT(RunProgramAndCloseItsWindowDuringAnUpdate(), ExitedWithCode(0),
                Not(HasSubstr("Sanitizer")));
}

// The whole program in a process of its own (a copy of this test program started by
// ProgramEndedByASignal): a Check of the adapter linked in $TORNELVOX_HELD_FOLDER, which leaves
// the port open, then "held" on stdout, and the program runs until a signal ends it.
TEST(ShellHelper, DISABLED_HoldsItsPortUntilASignalEndsIt) {
    const char *folder = std::getenv("TORNELVOX_HELD_FOLDER");  // NOLINT(concurrency-mt-unsafe)
    if (folder == nullptr) GTEST_SKIP() << "run by ProgramEndedByASignal only";
    const std::string device_folder = folder;
    QTimer::singleShot(0, [device_folder] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<ViewController *>(widget);
            if (window == nullptr) continue;
            window->Session().Settings.DeviceDirectory = device_folder;
            window->Session().Settings.BrlttyProgramPaths = device_folder + "/no-brltty";
            window->findChild<QPushButton *>("bCheckDevice")->click();
            auto *poll = new QTimer(window);
            QObject::connect(poll, &QTimer::timeout, [window, poll] {
                if (window->BackgroundActionRunning()) return;
                poll->stop();
                std::printf("held %d\n", window->Session().hComm);
                std::fflush(stdout);
            });
            poll->start(20);
        }
    });
    char name[] = "tornelvox-utility";
    char *arguments[] = {name, nullptr};
    ApplicationMain(1, arguments);
}

struct EndingSignal {
    int signal_number;
    bool stop_signal;  // ends the program with status 0; any other ends it by the signal
};

void PrintTo(const EndingSignal &ending, std::ostream *os) {
    *os << sigabbrev_np(ending.signal_number);
}

class ProgramEndedByASignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(ProgramEndedByASignal, GivesItsPortsExclusiveModeBack) {
    const TemporaryFolder held("tvx-ui");
    ASSERT_FALSE(held.path().empty());
    const std::string folder = held.path();
    EmulatedAdapter adapter({.version = kOlderVersion});
    ASSERT_TRUE(adapter.Start());
    ASSERT_TRUE(adapter.LinkAt(std::string(folder) + "/cu.usbserial-test"));
    const int watcher = open(adapter.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string state = std::string("XDG_STATE_HOME=") + folder + "/state";
    cli_test::Child program(
        {self, "--gtest_filter=ShellHelper.DISABLED_HoldsItsPortUntilASignalEndsIt",
         "--gtest_also_run_disabled_tests"},
        {"QT_QPA_PLATFORM=offscreen", std::string("TORNELVOX_HELD_FOLDER=") + folder, state});
    std::optional<std::string> line;
    while ((line = program.ReadLine(std::chrono::seconds(30))) && line->rfind("held ", 0) != 0) {
    }
    ASSERT_TRUE(line.has_value()) << program.Wait(std::chrono::seconds(20)).err;
    EXPECT_NE(*line, "held 0");
    int exclusive = 0;
    ASSERT_EQ(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);  // the program holds the port

    program.Signal(GetParam().signal_number);
    const cli_test::Finished finished = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(finished.exited, GetParam().stop_signal) << finished.err;
    if (GetParam().stop_signal) {
        EXPECT_EQ(finished.status, 0);
    }
    ASSERT_EQ(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(watcher);
    adapter.Stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndedByASignal,
                         ::testing::Values(EndingSignal{SIGTERM, true}, EndingSignal{SIGINT, true},
                                           EndingSignal{SIGHUP, true}, EndingSignal{SIGALRM, false},
                                           EndingSignal{SIGUSR1, false}),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(info.param.signal_number));
                         });

}  // namespace
}  // namespace tornelvox::testing
