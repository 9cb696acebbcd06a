// The states the main window's action buttons move between (Close never changes). The window
// maps what the workflows report onto them: an update started locks them for the update, its
// end restores them; a settings read locks them for the Setting action, the settings' writing
// restores them.
#pragma once

namespace tornelvox {

enum class ButtonState {
    LockedForUpdate,    // Check, Update, Setting disabled; Cancel shown
    LockedForSettings,  // Check, Update, Setting disabled; Cancel hidden
    Restored,           // Check, Update, Setting enabled; Cancel hidden
};

}  // namespace tornelvox
