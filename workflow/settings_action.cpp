// The Setting action: reads the adapter's settings, then writes the changed ones.
#include "firmware/firmware_update.h"
#include "serial/message_log.h"
#include "serial/serial_port.h"
#include "workflow/settings_flow.h"

namespace tornelvox {

void ClearDeviceSettingRunning(AdapterSession &session) {
    session.bDeviceSettingRunning.store(false, std::memory_order_release);
}

std::optional<SettingsRead> ReadDeviceSettings(AdapterSession &session, FrontEnd &front_end) {
    if (session.CurVerNum <= kSettingsMinVersion) {
        ShowMsg(session, "\n !!!! Warming !!!\n");
        ShowMsg(session, " Hardware firmwave verion %03X is too low.\n",
                static_cast<unsigned>(session.CurVerNum));
        ShowMsg(session, " Please update firmware first\n");
        return std::nullopt;
    }
    // Not tested: with no port every read below fails and falls back.
    if (!session.LinePort().IsOpen()) InitPort(session);
    session.bDeviceSettingRunning.store(true, std::memory_order_release);
    front_end.SettingsReading();
    session.LinePort().Discard(Pending::kInputAndOutput);
    return ReadAllSettings(session, session, session.CurVerNum);
}

SettingsWritten ApplyDeviceSettings(AdapterSession &session, FrontEnd &front_end,
                                    const SettingSet &write_anyway) {
    // Whoever filled in the applied values on another thread cleared the flag with release; the
    // acquire here makes them visible.
    session.bDeviceSettingRunning.exchange(false, std::memory_order_acq_rel);
    ShowMsg(session, "\n ====> Device Setting \n");
    SettingsWritten written =
        WriteChangedSettings(session, session, session.CurVerNum, write_anyway);
    if (written.AllWritten()) {
        ShowMsg(session, "\n Set Device parameters done. \n\n");
    } else {
        ShowMsg(session, "\n WARMING: Set Device error. Please try again\n\n");
    }
    front_end.SettingsApplied(written);
    return written;
}

}  // namespace tornelvox
