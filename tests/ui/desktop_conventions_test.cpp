// What people expect of a desktop tool: the log's own menu (save, copy, select, clear) and its
// hint while empty, keyboard use without a button that a stray Enter would press, and a tooltip
// and an accessible name on every control.
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <fstream>
#include <sstream>

#include "tests/support/read_file.h"
#include "tests/ui/ui_fixture.h"
#include "ui/address_question_dialog.h"
#include "ui/log_view_menu.h"
#include "workflow/workflow.h"

namespace tornelvox::testing {
namespace {

// The text begins with a newline, holds a tab and non-ASCII letters, and ends with a newline, so
// copy and save are checked for keeping whitespace and multibyte characters exactly.
constexpr char kLogText[] = "\n Search Device ...\n\t Check port : x\n Ünïcode line\n";

class DesktopTest : public MainWindowTest {
  protected:
    LogViewMenu *Menu() const { return window_->findChild<LogViewMenu *>(); }

    // Looks the action up by object name; when none is found it records a failed expectation that
    // names it and returns what findChild gave.
    QAction *Action(const char *name) const {
        auto *action = window_->findChild<QAction *>(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }

    void FillLog() {
        // The log text goes in as the argument of "%s" rather than as the format, so nothing in it
        // is read as a format directive.
        ShowMsg(*session_, "%s", kLogText);
        ASSERT_EQ(Log(), kLogText);
    }
};

TEST_F(DesktopTest, LogMenuOffersSaveCopySelectAndClear) {
    FillLog();
    QStringList entries;
    // Collects the menu's entry texts, leaving out separators, and closes the menu so the test can
    // go on past the request below.
    WhenShown("LogMenu", [&entries](QWidget *menu) {
        for (QAction *action : static_cast<QMenu *>(menu)->actions()) {
            if (!action->isSeparator()) entries << action->text();
        }
        menu->close();
    });
    // Emitted directly, as a right click inside the log would, rather than sending a mouse event.
    emit LogWidget()->customContextMenuRequested(QPoint(4, 4));
    EXPECT_EQ(entries.join(", ").toStdString(), "Save Log…, Copy, Select All, Clear Log");
}

TEST_F(DesktopTest, EmptyLogShowsAHintThatIsNotLogText) {
    // The hint is placeholder text, which toPlainText does not return, so Log() stays empty while
    // the hint shows.
    EXPECT_EQ(LogWidget()->placeholderText().toStdString(), "Connect the adapter and click Check.");
    FillLog();
    Action("actClearLog")->trigger();
    EXPECT_EQ(Log(), "");
    // A message after Clear must start a fresh log, not be refused or joined to the cleared text.
    ShowMsg(*session_, "next\n");
    EXPECT_EQ(Log(), "next\n");  // the log goes on after a clear
}

TEST_F(DesktopTest, CopyTakesTheSelectionOrElseTheWholeLog) {
    FillLog();
    // No text is selected yet, so Copy must take the whole log.
    Action("actCopyLog")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kLogText);

    QTextCursor cursor = LogWidget()->textCursor();
    // Positions count characters: index 0 is the first newline, 1 to 18 are " Search Device ...",
    // and 19 is its newline, so the range 1 to 20 gives substr(1, 19) and ends with that line
    // break.
    cursor.setPosition(1);
    cursor.setPosition(20, QTextCursor::KeepAnchor);  // across a line end
    LogWidget()->setTextCursor(cursor);
    Action("actCopyLog")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              std::string(kLogText).substr(1, 19));
}

TEST_F(DesktopTest, SaveLogWritesTheWholeLogAsUtf8) {
    FillLog();
    const std::string path = folder_ + "/saved log.txt";
    // Replaces the file dialog, so the save goes to a path that contains a space without any
    // window opening.
    Menu()->choose_log_file = [&path] { return QString::fromStdString(path); };
    Action("actSaveLog")->trigger();

    // Compared byte for byte with the literal, so the non-ASCII line must be written in the same
    // encoding.
    EXPECT_EQ(ReadWholeFile(path), kLogText);
}

TEST_F(DesktopTest, SaveLogThatCannotWriteSaysWhyAndChoosingNothingSavesNothing) {
    FillLog();
    // The parent folder does not exist, so writing the file must fail.
    const std::string path = folder_ + "/no-such-folder/log.txt";
    QString said;
    WhenShown("SaveLogFailed", [&said](QWidget *box) {
        said = static_cast<QMessageBox *>(box)->text();
        box->close();
    });
    Menu()->choose_log_file = [&path] { return QString::fromStdString(path); };
    Action("actSaveLog")->trigger();
    // The message box may appear only after trigger() returns, so the test waits until the
    // callback has seen its text.
    ASSERT_TRUE(WaitFor([&] { return !said.isEmpty(); }));
    EXPECT_TRUE(said.startsWith(QString::fromStdString("The log could not be saved to " + path)))
        << said.toStdString();
    // The message must be longer than the prefix plus ".\n\n", which means some reason follows it.
    EXPECT_GT(said.size(),
              QString::fromStdString("The log could not be saved to " + path + ".\n\n").size())
        << "the reason is given";

    // An empty name is taken as a cancelled file dialog.
    Menu()->choose_log_file = [] { return QString(); };  // the user cancelled the file dialog
    Action("actSaveLog")->trigger();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DesktopTest, NoButtonIsOneThatAStrayEnterWouldPress) {
    // Each push button in the main window must have both flags false; with autoDefault a button
    // becomes the default once it has the focus.
    for (QPushButton *button : window_->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    // Plugs in an adapter and runs a Check so that Setting is offered and its dialog can be opened
    // and inspected.
    PlugAdapter({.version = 0x603});
    Check();
    Button("bDeviceSetting")->click();
    DeviceSettingViewController *dialog = AwaitSettingsDialog();
    ASSERT_NE(dialog, nullptr);
    auto *cancel = dialog->findChild<QPushButton *>("bCancel");
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_FALSE(cancel->autoDefault());
    dialog->reject();
    // Waits until Check is enabled again, so the test ends with the buttons unlocked.
    ASSERT_TRUE(WaitFor([&] { return Button("bCheckDevice")->isEnabled(); }));
}

TEST_F(DesktopTest, TabGoesThroughTheLogAndTheShownButtonsInTheirOrder) {
    PlugAdapter({.version = 0x603});
    Check();
    // Tab moves the focus only in an active window.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    LogWidget()->setFocus();
    QStringList order;
    // Five Tabs from the log: the hidden Cancel is skipped, and the fifth Tab wraps back to the
    // log, txMessage.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order.join(", ").toStdString(),
              "bCheckDevice, bUpdateFirmware, bDeviceSetting, bClose, txMessage");
}

struct KeyCase {
    const char *name;
    Qt::Key key;
};

class PressKeyTest : public DesktopTest, public ::testing::WithParamInterface<KeyCase> {};

// The window opens with the focus on Check, which the empty log's hint names; the Check locks
// the buttons, so the focus waits on the log and comes back when it ends.
TEST_P(PressKeyTest, KeyOnTheFocusedButtonPressesIt) {
    // The test relies on the window opening with the focus already on Check.
    ASSERT_EQ(window_->focusWidget(), Button("bCheckDevice"));
    QTest::keyClick(Button("bCheckDevice"), GetParam().key);
    // Checked straight after the key press: Check locks the buttons at once, so the focus is
    // parked on the log.
    EXPECT_EQ(window_->focusWidget(), LogWidget());
    ASSERT_TRUE(WaitFor([&] { return !window_->BackgroundActionRunning(); }));
    EXPECT_NE(Log().find(" Search Device ...\n"), std::string::npos) << Log();
    EXPECT_EQ(window_->focusWidget(), Button("bCheckDevice"));
}

INSTANTIATE_TEST_SUITE_P(Keys, PressKeyTest,
                         ::testing::Values(KeyCase{"Return", Qt::Key_Return},
                                           KeyCase{"Enter", Qt::Key_Enter},
                                           KeyCase{"Space", Qt::Key_Space}),
                         [](const ::testing::TestParamInfo<KeyCase> &info) {
                             // The name becomes the test's name suffix, so it must be a valid
                             // identifier.
                             return info.param.name;
                         });

TEST_F(DesktopTest, StartingAnUpdateTakesTheFocusFromCloseToTheLog) {
    // The slow erase keeps the update running while the focus is checked; Cancel then ends it.
    PlugAdapter({.version = 0x302, .erase_delay_ms = 40});
    Check();
    Button("bClose")->setFocus();
    ASSERT_EQ(window_->focusWidget(), Button("bClose"));

    Button("bUpdateFirmware")->click();

    EXPECT_EQ(window_->focusWidget(), LogWidget());
    Button("bCancel")->click();
}

TEST_F(DesktopTest, EveryControlHasAnAccessibleNameAndEveryButtonATooltip) {
    // Only buttons, the log and the progress bar need an accessible name, and only buttons need a
    // tooltip.
    for (QWidget *control : window_->findChildren<QWidget *>()) {
        if (qobject_cast<QAbstractButton *>(control) == nullptr &&
            qobject_cast<QPlainTextEdit *>(control) == nullptr &&
            qobject_cast<QProgressBar *>(control) == nullptr) {
            continue;
        }
        const std::string name = control->objectName().toStdString();
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
        if (qobject_cast<QAbstractButton *>(control) != nullptr) {
            EXPECT_FALSE(control->toolTip().isEmpty()) << name;
        }
    }
    // The dialogs are built but never shown, so their controls can be checked without an adapter.
    DeviceSettingViewController settings(session_, window_.get());
    AddressQuestionDialog question({"port", "reason", {}}, window_.get());
    QList<QWidget *> dialog_controls = settings.findChildren<QWidget *>();
    dialog_controls += question.findChildren<QWidget *>();
    for (QWidget *control : dialog_controls) {
        if (qobject_cast<QAbstractButton *>(control) == nullptr &&
            qobject_cast<QComboBox *>(control) == nullptr &&
            qobject_cast<QListWidget *>(control) == nullptr) {
            continue;
        }
        // Children of a combo box belong to the box itself and are skipped.
        if (control->parent() != nullptr &&
            qobject_cast<QComboBox *>(control->parent()) != nullptr) {
            continue;  // a box's own inner parts
        }
        const std::string name = control->objectName().toStdString();
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
        // In the dialogs only push buttons must have a tooltip; other button kinds need just an
        // accessible name.
        if (qobject_cast<QPushButton *>(control) != nullptr) {
            EXPECT_FALSE(control->toolTip().isEmpty()) << name;
        }
    }
}

}  // namespace
}  // namespace tornelvox::testing
