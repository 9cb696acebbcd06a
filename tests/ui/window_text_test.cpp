// How the window's texts read: a long port path in the address question breaks at its
// separators, and the read-only log shows no text cursor yet is read with the keyboard.
#include <QAction>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTextLayout>

#include "tests/ui/ui_fixture.h"
#include "ui/address_question_dialog.h"
#include "ui/breakable_path.h"

namespace tornelvox::testing {
namespace {

using WindowTextTest = MainWindowTest;

constexpr char kLongPort[] =
    "/dev/serial/by-id/usb-Tornelvox_Serial_Adapter_A1B2C3D4E5F6-if00-port0";

// The lines of label's text as the label lays them out at its width.
QStringList LaidOutLines(const QLabel &label) {
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines << label.text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

TEST_F(WindowTextTest, AddressQuestionBreaksALongPortPathAtItsSeparators) {
    const AddressCandidate saved{{0x5A, 0x04, 0x33, 0x22, 0x11, 0xC0},
                                 "address backup",
                                 "2026-12-01 10:30",
                                 kLongPort,
                                 false,
                                 "Tornelvox(45A)"};
    AddressQuestionDialog dialog({kLongPort, "The adapter's address could not be read.", {saved}},
                                 window_.get());
    auto *reason = dialog.findChild<QLabel *>("txReason");
    ASSERT_NE(reason, nullptr);
    const int path_width = reason->fontMetrics().horizontalAdvance(kLongPort);
    // Not made as wide as the whole path: it can break.
    EXPECT_LT(reason->minimumSizeHint().width(), path_width / 2);

    dialog.resize(path_width / 2, dialog.height());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(WithoutBreaks(reason->text()).toStdString(),
              std::string("The adapter's address could not be read. (port ") + kLongPort + ")");

    // The backup's entry names the same port: it wraps within the list, not behind a scroll bar.
    auto *list = dialog.findChild<QListWidget *>("lvAddresses");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(WithoutBreaks(list->item(0)->text()).toStdString(),
              std::string("C0:11:22:33:04:5A  address backup, saved 2026-12-01 10:30 on ") +
                  kLongPort + " (Tornelvox(45A))");
    EXPECT_LE(list->visualItemRect(list->item(0)).right(), list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    const QStringList lines = LaidOutLines(*reason);
    ASSERT_GE(lines.size(), 2) << lines.join("|").toStdString();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString line = WithoutBreaks(lines[i]).trimmed();
        SCOPED_TRACE(line.toStdString());
        ASSERT_FALSE(line.isEmpty());
        // Each line ends after a word or a separator of the path, never inside a name.
        const QString next = WithoutBreaks(lines[i + 1]);
        const bool after_word = lines[i].endsWith(' ');
        const bool after_separator = QString("/-_").contains(line.back());
        EXPECT_TRUE(after_word || after_separator) << "then: " << next.toStdString();
        EXPECT_LE(reason->fontMetrics().horizontalAdvance(line), reason->contentsRect().width());
    }
}

// The reason can be selected and copied: the path on the clipboard is the path, without what
// lets it break, whether copied with the key or from the label's menu.
TEST_F(WindowTextTest, AddressQuestionCopiesTheExactPath) {
    AddressQuestionDialog dialog({kLongPort, "Unread.", {}}, window_.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *reason = dialog.findChild<QLabel *>("txReason");
    const std::string whole = std::string("Unread. (port ") + kLongPort + ")";
    const int path_start = static_cast<int>(reason->text().indexOf('/'));

    reason->setFocus();
    reason->setSelection(path_start,
                         static_cast<int>(reason->text().lastIndexOf('0')) + 1 - path_start);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(reason, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kLongPort);

    reason->setSelection(0, 0);
    QGuiApplication::clipboard()->clear();
    auto *copy = reason->findChild<QAction *>("actCopyExact");
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(reason->actions().contains(copy));
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), whole);
}

// A caret in a log nobody can type into looks as if it could; the keyboard still selects,
// copies and scrolls.
TEST_F(WindowTextTest, ReadOnlyLogShowsNoCursorButIsReadWithTheKeyboard) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += " line " + std::to_string(i) + "\n";
    ShowMsg(*session_, "%s", text.c_str());
    ASSERT_EQ(Log(), text);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QPlainTextEdit *log = LogWidget();
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(log->verticalScrollBar()->value(), 0);

    // The caret is at the start of a line: nothing but the caret could be drawn just before
    // the line's first glyph, in the margin.
    QTest::keyClick(log, Qt::Key_Down);
    const QRect caret = log->cursorRect();
    const QImage shown = log->viewport()->grab().toImage();
    const QColor background = log->viewport()->palette().color(QPalette::Base);
    int marked = 0;
    for (int y = caret.top(); y <= caret.bottom(); ++y) {
        for (int x = std::max(0, caret.left() - 1); x <= caret.left() + 1; ++x) {
            if (shown.pixelColor(x, y) != background) ++marked;
        }
    }
    EXPECT_EQ(marked, 0) << "a caret is drawn at " << caret.x() << "," << caret.y();

    QTest::keyClick(log, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(log->textCursor().selectedText().toStdString(), " line 1");
    QTest::keyClick(log, Qt::Key_PageDown);
    EXPECT_GT(log->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace tornelvox::testing
