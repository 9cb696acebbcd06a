// Reading every setting the adapter's firmware has into the device values.
#include <cstdint>
#include <string>

#include "serial/link_session.h"
#include "serial/message_log.h"
#include "settings/settings_model.h"
#include "settings/settings_protocol.h"
#include "settings/settings_transfer.h"

namespace tornelvox {

namespace {

// Every read gets one more try when the first fails; the second result stands.
SettingResult ReadWithRetry(LinkSession &link, std::uint8_t option) {
    SettingResult read = ReadOneSetting(link, option);
    return read ? read : ReadOneSetting(link, option);
}

// Done, or why the setting's reads failed twice ("reading Hook Speed: ..."); its device value is
// then the fallback.
StepResult ReadSetting(LinkSession &link, SettingsValues &values, const SettingDescription &setting,
                       int version) {
    if (!SettingAvailable(setting, version)) {
        setting.device.Set(values, setting.gated_value);
        return StepResult::Done();
    }
    SettingResult read = ReadWithRetry(link, setting.option);
    if (!read) {
        ShowMsg(link, "%s", setting.unreadable_message);
        setting.device.Set(values, UnreadableValue(setting));
        return read.step.Within(std::string("reading ") + setting.name);
    }
    bool known = true;
    const int value = DeviceValueFor(setting, read.value, known);
    if (!known && setting.unknown_name != nullptr) {
        ShowMsg(link, " Error: %s unknown %d\n", setting.unknown_name,
                static_cast<int>(read.value));
    }
    setting.device.Set(values, value);
    return StepResult::Done();
}

}  // namespace

SettingsRead ReadAllSettings(LinkSession &link, SettingsValues &values, int version) {
    SettingsRead result;
    for (const SettingDescription *setting : SettingsInReadOrder()) {
        const StepResult read = ReadSetting(link, values, *setting, version);
        if (read) continue;
        result.unread.Add(setting->option);
        if (result.cause.empty()) result.cause = read.Cause();
    }
    return result;
}

}  // namespace tornelvox
