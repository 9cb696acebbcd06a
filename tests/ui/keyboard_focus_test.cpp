// Where the keyboard goes when the button that has it hides or is disabled: to the button a person
// most likely presses next, never to Close, where one more Enter would end the program and lose
// the log. Driven with key presses on whatever has the focus, as a person at the keyboard would.
#include <QApplication>
#include <QPointer>

#include "tests/ui/ui_fixture.h"
#include "ui/address_question_dialog.h"

namespace tornelvox::testing {
namespace {

class KeyboardFocusTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // The name of the window's widget that has the keyboard, or has it when the window is
    // active again (a modal dialog may have closed just now).
    std::string Focus() const {
        const QWidget *focused = window_->focusWidget();
        return focused == nullptr ? "(none)" : focused->objectName().toStdString();
    }

    // A key pressed on whatever has the focus. Enter on Close would end this test's process
    // at once: that is a failure of its own, reported instead.
    void Press(Qt::Key key) const {
        QWidget *focused = window_->focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_FALSE(key == Qt::Key_Return && focused->objectName() == "bClose")
            << "Enter would press Close";
        QTest::keyClick(focused, key);
    }

    // Tab until the focus is on `name`, as a person would.
    void TabTo(const char *name) {
        for (int i = 0; i < 8 && Focus() != name; ++i) Press(Qt::Key_Tab);
        ASSERT_EQ(Focus(), name);
    }

    // Check with Enter on Check (where the window starts), then back to where it was left.
    void CheckWithEnter() {
        TabTo("bCheckDevice");
        Press(Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return !window_->BackgroundActionRunning(); }));
    }

    bool UpdateEnded() {
        return !session_->UpdateFirmwareRunning && !session_->ThreadRunning &&
               Button("bCheckDevice")->isEnabled();
    }
};

// The reported case: Check, Update, Tab to Cancel, Enter. Cancel hides at the cancel's end; the
// keyboard goes to Update, to try again, and one more Enter starts the update again rather
// than ending the program.
TEST_F(KeyboardFocusTest, EnterOnCancelThenEnterAgainUpdatesAgainAndDoesNotQuit) {
    PlugAdapter({.version = kOlderVersion, .erase_delay_ms = 40});
    CheckWithEnter();
    TabTo("bUpdateFirmware");
    Press(Qt::Key_Return);
    ASSERT_TRUE(adapter_->WaitForFrames(kCmdEraseStep, 3, std::chrono::seconds(20)));
    TabTo("bCancel");
    Press(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return UpdateEnded(); }));
    EXPECT_EQ(session_->LastUpdateEnd, UpdateEnd::kCancelled);

    EXPECT_EQ(Focus(), "bUpdateFirmware");
    Press(Qt::Key_Return);
    EXPECT_TRUE(session_->ThreadRunning) << "the second Enter starts the update again";
    Button("bCancel")->click();
}

struct UpdateEndCase {
    const char *name;
    AdapterConfig adapter;
    bool stop_at_address_question;
    UpdateEnd end;
    const char *focus_after;  // where the keyboard is once the buttons are back
};

void PrintTo(const UpdateEndCase &row, std::ostream *out) {
    *out << row.name;
}

// Every end of an update, with the keyboard left on Cancel and with it left where the Update's
// Enter put it (the log): after a success or a refusal Check is next, after a failure Update.
class UpdateEndFocusTest : public KeyboardFocusTest,
                           public ::testing::WithParamInterface<std::tuple<UpdateEndCase, bool>> {};

TEST_P(UpdateEndFocusTest, KeyboardGoesToTheNextButtonNeverToClose) {
    const auto &[row, tab_to_cancel] = GetParam();
    PlugAdapter(row.adapter);
    if (row.stop_at_address_question) {
        WhenShown("AddressQuestionDialog", [](QWidget *dialog) {
            dialog->findChild<QPushButton *>("bStopUpdate")->click();
        });
    }
    CheckWithEnter();
    TabTo("bUpdateFirmware");
    Press(Qt::Key_Return);
    // The buttons' end is queued behind this: the focus is where the keys put it when it comes.
    if (tab_to_cancel) TabTo("bCancel");
    ASSERT_TRUE(WaitFor([&] { return UpdateEnded(); }));

    EXPECT_EQ(session_->LastUpdateEnd, row.end);
    EXPECT_EQ(Focus(), row.focus_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UpdateEndFocusTest,
    ::testing::Combine(
        ::testing::Values(
            UpdateEndCase{
                "Success", {.version = kOlderVersion}, false, UpdateEnd::kSuccess, "bCheckDevice"},
            UpdateEndCase{"Failure",
                          {.version = kOlderVersion, .version_after_update = 0x301},
                          false,
                          UpdateEnd::kFailure,
                          "bUpdateFirmware"},
            UpdateEndCase{"Refused",
                          {.version = kOlderVersion, .name_page_stored = false},
                          true,
                          UpdateEnd::kRefused,
                          "bCheckDevice"}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_FromCancel" : "_FromLog");
    });

// A Check that no longer finds the adapter hides Update and Setting: the keyboard that was on one
// of them goes to Check, not on to Close.
TEST_F(KeyboardFocusTest, CheckThatHidesTheFocusedButtonHandsTheFocusToCheck) {
    for (const char *name : {"bUpdateFirmware", "bDeviceSetting"}) {
        SCOPED_TRACE(name);
        PlugAdapter({.version = kOlderVersion});
        CheckWithEnter();
        TabTo(name);
        adapter_->Unplug();
        Button("bCheckDevice")->click();  // by the mouse, with the keyboard on name
        ASSERT_TRUE(WaitFor([&] { return !window_->BackgroundActionRunning(); }));
        ASSERT_TRUE(Button(name)->isHidden());
        EXPECT_EQ(Focus(), "bCheckDevice");
    }
}

// A Check clicked while the keyboard is on Close: the locked buttons take it to the log, and at
// the Check's end it goes to the button the Check offers, not back to Close.
TEST_F(KeyboardFocusTest, CheckClickedFromCloseEndsOnUpdate) {
    PlugAdapter({.version = kOlderVersion});
    TabTo("bClose");
    Button("bCheckDevice")->click();
    EXPECT_EQ(Focus(), "txMessage");
    ASSERT_TRUE(WaitFor([&] { return !window_->BackgroundActionRunning(); }));
    EXPECT_EQ(Focus(), "bUpdateFirmware");
}

// Setting with Enter locks the buttons while it reads; whether the firmware is refused or the
// dialog opens and Escape closes it, the keyboard is back on Setting at the end.
TEST_F(KeyboardFocusTest, SettingWithEnterEndsWithTheKeyboardOnSetting) {
    struct Row {
        const char *name;
        std::uint32_t version;
        bool dialog;
    };
    for (const Row &row :
         {Row{"refused", kSettingsMinVersion, false}, Row{"dialog", kCurrentVersion, true}}) {
        SCOPED_TRACE(row.name);
        PlugAdapter({.version = row.version});
        CheckWithEnter();
        TabTo("bDeviceSetting");
        Press(Qt::Key_Return);
        if (row.dialog) {
            DeviceSettingViewController *dialog = AwaitSettingsDialog();
            ASSERT_NE(dialog, nullptr);
            QPointer<DeviceSettingViewController> watched(dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
            ASSERT_TRUE(WaitFor([&] { return watched.isNull(); }));
        }
        ASSERT_TRUE(WaitFor([&] {
            return !window_->BackgroundActionRunning() && !session_->bDeviceSettingRunning &&
                   Button("bCheckDevice")->isEnabled();
        }));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Focus(), "bDeviceSetting");
    }
}

}  // namespace
}  // namespace tornelvox::testing
