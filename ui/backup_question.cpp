/*
 * Shows a warning asking whether to erase an adapter whose Bluetooth address could not be backed
 * up, with the port and address in the main text and the backup failure's reason beneath it.
 */
#include "ui/backup_question.h"

#include <QMessageBox>
#include <string>

#include "firmware/address_backup.h"
#include "serial/outside_text.h"

namespace tornelvox {

bool AskEraseWithoutBackup(const UnsavedAddressQuestion &question, QWidget *parent) {
    const std::string address = FormatBtAddress(question.address);
    const std::string text =
        "The BT address backup could not be written.\n\nErased now, the adapter at " +
        PrintableText(question.port) + " would have its BT address " + address +
        " only in this program's memory until the update writes it back: if the update is "
        "stopped or the program ends before then, the address is lost (the log still shows "
        "it).\n\nErase the adapter without a backup?";
    // The title is the parent's window title, or empty when there is no parent.
    QMessageBox box(QMessageBox::Warning, parent != nullptr ? parent->windowTitle() : QString(),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName("EraseWithoutBackupQuestion");
    box.setInformativeText(QString::fromStdString(PrintableText(question.reason)));
    // No is both default and escape button, so Enter or Escape answers No.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace tornelvox
