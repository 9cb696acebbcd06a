/*
 * Gives a log text view a context menu of four actions, created once and reused each time the menu
 * opens. Show enables or disables all four by whether the log has any text. Saving asks
 * choose_log_file for a path, which by default opens a file dialog and can be replaced, then
 * SaveLogTo writes the text through QSaveFile. A failed save is reported in a warning box that
 * does not block the caller.
 */
#include "ui/log_view_menu.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>

namespace tornelvox {

LogViewMenu::LogViewMenu(QPlainTextEdit *log, QObject *parent) : QObject(parent), log_(log) {
    setObjectName("LogViewMenu");
    save_log_ = new QAction("Save Log…", this);
    save_log_->setObjectName("actSaveLog");
    copy_log_ = new QAction("Copy", this);
    copy_log_->setObjectName("actCopyLog");
    select_all_ = new QAction("Select All", this);
    select_all_->setObjectName("actSelectAll");
    clear_log_ = new QAction("Clear Log", this);
    clear_log_->setObjectName("actClearLog");
    connect(save_log_, &QAction::triggered, this, &LogViewMenu::SaveLog);
    connect(copy_log_, &QAction::triggered, this, &LogViewMenu::CopyLog);
    connect(select_all_, &QAction::triggered, log_, &QPlainTextEdit::selectAll);
    connect(clear_log_, &QAction::triggered, this, &LogViewMenu::ClearLog);
    // CustomContextMenu replaces the edit's own menu. The request arrives with a position in
    // viewport coordinates.
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this, &LogViewMenu::Show);
    // SaveLog calls this only when it is set, and an empty path ends the save.
    choose_log_file = [this] {
        return QFileDialog::getSaveFileName(log_->window(), "Save Log", "tornelvox-log.txt",
                                            "Text files (*.txt);;All files (*)");
    };
}

void LogViewMenu::Show(const QPoint &position) {
    const bool empty = log_->document()->isEmpty();
    save_log_->setEnabled(!empty);
    copy_log_->setEnabled(!empty);
    select_all_->setEnabled(!empty);
    clear_log_->setEnabled(!empty);
    QMenu menu(log_);
    menu.setObjectName("LogMenu");
    menu.addAction(save_log_);
    menu.addAction(copy_log_);
    menu.addAction(select_all_);
    menu.addSeparator();
    menu.addAction(clear_log_);
    // exec blocks until the menu closes, so a menu on the stack lives long enough. The viewport
    // position is mapped to global coordinates first.
    menu.exec(log_->viewport()->mapToGlobal(position));
}

void LogViewMenu::SaveLog() {
    const QString path = choose_log_file ? choose_log_file() : QString();
    if (!path.isEmpty()) SaveLogTo(path);
}

bool LogViewMenu::SaveLogTo(const QString &path) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any existing file as it was.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write(log_->toPlainText().toUtf8()) < 0 || !file.commit()) {
        // The || chain stops at the first failing step, and that step's errorString is the one
        // reported.
        error = file.errorString();
    }
    if (error.isEmpty()) return true;
    auto *warning = new QMessageBox(QMessageBox::Warning, log_->window()->windowTitle(),
                                    QString("The log could not be saved to %1.\n\n%2")
                                        .arg(QDir::toNativeSeparators(path), error),
                                    QMessageBox::Ok, log_->window());
    warning->setObjectName("SaveLogFailed");
    warning->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, and WA_DeleteOnClose frees the box when the user closes it.
    warning->open();
    return false;
}

void LogViewMenu::CopyLog() {
    // The selection if there is one, else the whole log.
    const QString selected = log_->textCursor().selectedText();
    const QString text = selected.isEmpty()
                             ? log_->toPlainText()
                             : QString(selected).replace(QChar::ParagraphSeparator, '\n');
    QGuiApplication::clipboard()->setText(text);
}

void LogViewMenu::ClearLog() {
    log_->clear();
}

}  // namespace tornelvox
