// The Setting action, in two calls: reading the adapter's settings, then writing the ones the
// user changed. Between the two, the front end lets the user edit the applied values (the window
// in its dialog, the command line from its arguments).
#pragma once

#include <optional>

#include "settings/device_settings.h"
#include "workflow/adapter_session.h"
#include "workflow/front_end.h"

namespace tornelvox {

// Marks the applied values as handed back: clears session's bDeviceSettingRunning with release
// semantics, publishing the applied values to the thread that writes them.
void ClearDeviceSettingRunning(AdapterSession &session);

// The Setting action's first call. Refuses (three log lines, nullopt, nothing else touched) when
// CurVerNum is 0x1FF or lower. Otherwise opens the port if needed, reports SettingsReading to
// front_end, sets bDeviceSettingRunning, flushes the port and reads all settings into the device
// values; returns which settings could not be read (their device values are fallbacks) and the
// first one's failure in words (SettingsRead::cause). Blocks on the line: a front end with an
// interface thread calls it off that thread.
std::optional<SettingsRead> ReadDeviceSettings(AdapterSession &session, FrontEnd &front_end);

// The Setting action's second call, once the applied values are filled in: clears
// bDeviceSettingRunning, logs the header, writes the changed settings and those in write_anyway,
// logs the verdict and reports SettingsApplied to front_end. Says which settings were written and
// which failed, and the first failure in words (SettingsWritten::cause), which the log does not
// carry. Blocks on the line, like ReadDeviceSettings.
SettingsWritten ApplyDeviceSettings(AdapterSession &session, FrontEnd &front_end,
                                    const SettingSet &write_anyway = {});

}  // namespace tornelvox
