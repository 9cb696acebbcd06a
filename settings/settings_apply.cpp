// Writing the settings whose applied value differs from the device value.
#include <cstdint>
#include <string>

#include "serial/link_session.h"
#include "serial/message_log.h"
#include "settings/settings_model.h"
#include "settings/settings_protocol.h"
#include "settings/settings_transfer.h"

namespace tornelvox {

namespace {

void LogWrittenLine(const LinkSession &link, const SettingDescription &setting, int applied) {
    if (setting.write_name == nullptr) {
        for (const char *line : kMediaAudioLines) ShowMsg(link, "%s", line);
    } else if (setting.line_takes_index) {
        ShowMsg(link, " Set %s to %d\n", setting.write_name, applied);
    } else {
        ShowMsg(link, " Set %s to %s\n", setting.write_name, LabelFor(setting, applied));
    }
}

// What writing one setting came to.
enum class WriteEnd {
    kWritten,     // the adapter took it
    kNotWritten,  // a value with no byte, logged and not counted as a failure
    kFailed,
};

struct WriteOutcome {
    WriteEnd end;
    std::string cause;  // for kFailed: why, with the setting in front ("writing Hook Speed: ...")
};

// Writes one changed setting and logs its line.
WriteOutcome WriteSetting(LinkSession &link, const SettingDescription &setting, int applied) {
    const std::string doing = std::string("writing ") + setting.name;
    std::uint8_t byte = 0;
    if (!WrittenByteFor(setting, applied, byte)) {
        ShowMsg(link, "Unknow %s index %d\n", setting.unwritable_name, applied);
        if (setting.unwritable == UnwritableIndex::CountAsFailure) {
            return {WriteEnd::kFailed, doing + ": the level index " + std::to_string(applied) +
                                           " has no byte to send"};
        }
        LogWrittenLine(link, setting, applied);
        return {WriteEnd::kNotWritten, ""};
    }
    StepResult written = WriteOneSetting(link, setting.option, byte);
    LogWrittenLine(link, setting, applied);
    if (!written) return {WriteEnd::kFailed, written.Within(doing).Cause()};
    return {WriteEnd::kWritten, ""};
}

}  // namespace

SettingsWritten WriteChangedSettings(LinkSession &link, const SettingsValues &values, int version,
                                     const SettingSet &write_anyway) {
    SettingsWritten result;
    for (const SettingDescription *setting : SettingsInWriteOrder()) {
        const int applied = setting->applied.Get(values);
        if (applied == setting->device.Get(values) && !write_anyway.Has(setting->option)) continue;
        // The dialog keeps a setting the firmware lacks at its fixed value; should it ever
        // differ, it is still never sent to firmware that does not know it.
        if (!SettingAvailable(*setting, version)) continue;
        const WriteOutcome outcome = WriteSetting(link, *setting, applied);
        switch (outcome.end) {
            case WriteEnd::kWritten:
                result.written.Add(setting->option);
                break;
            case WriteEnd::kFailed:
                result.failed.Add(setting->option);
                if (result.cause.empty()) result.cause = outcome.cause;
                break;
            case WriteEnd::kNotWritten:
                break;
        }
    }
    return result;
}

bool ApplyChangedSettings(LinkSession &link, const SettingsValues &values, int version,
                          const SettingSet &write_anyway) {
    return WriteChangedSettings(link, values, version, write_anyway).AllWritten();
}

}  // namespace tornelvox
