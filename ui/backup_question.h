// The question an update asks before it would erase an adapter whose Bluetooth address it could
// not put in the address backup: whether to go on with the address only in this program's memory.
#pragma once

#include <QWidget>

#include "workflow/front_end.h"

namespace tornelvox {

// Shows the question modally over parent, with No as the default and the escape answer, and
// returns true only for Yes. Interface thread only. The dialog is named
// "EraseWithoutBackupQuestion".
bool AskEraseWithoutBackup(const UnsavedAddressQuestion &question, QWidget *parent);

}  // namespace tornelvox
