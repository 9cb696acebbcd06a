// `tornelvox settings` and `tornelvox settings set NAME=VALUE ...`: the Setting action's two
// calls, the values to write taken from the command line.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/setting_assignment.h"
#include "firmware/firmware_update.h"
#include "settings/device_settings.h"
#include "workflow/settings_flow.h"

namespace tornelvox::cli {

namespace {

// A setting as the JSON result carries it: whether it was read, and its label when its value is
// known (never the fallback of a setting that was not read).
nlohmann::json SettingValue(bool read, bool known, const char *label) {
    nlohmann::json value = {{"read", read}};
    if (known) value["value"] = label;
    return value;
}

// The settings the adapter's firmware has, as `name = label` lines and as JSON; a setting that
// could not be read shows no value.
void ShowDeviceValues(const AdapterSession &session, Output &output, const SettingSet &unread,
                      nlohmann::json &values) {
    std::string text = "\n";
    for (const SettingDescription &setting : AllSettings()) {
        if (!SettingAvailable(setting, session.CurVerNum)) continue;
        const bool read = !unread.Has(setting.option);
        const char *label = LabelFor(setting, setting.device.Get(session));
        text +=
            std::string(setting.name) + (read ? std::string(" = ") + label : ": not read") + "\n";
        values[setting.name] = SettingValue(read, read, label);
    }
    output.Say(text);
}

// Names the settings whose reads failed, why the first of them failed, and what to do about it.
void SayNotRead(Output &output, const SettingsRead &read) {
    const SettingSet &unread = read.unread;
    std::string names;
    for (const SettingDescription *setting : SettingsInReadOrder()) {
        if (!unread.Has(setting->option)) continue;
        if (!names.empty()) names += ", ";
        names += setting->name;
    }
    if (!read.cause.empty()) names += " (" + read.cause + ")";
    output.Say("Could not read from the adapter: " + names +
               ". What it holds there is not known; try again, and if it happens again, unplug "
               "the adapter and plug it back in.\n");
}

// The names of the given settings that are in set, in the order given.
nlohmann::json NamesIn(const std::vector<SettingAssignment> &assignments, const SettingSet &set) {
    nlohmann::json names = nlohmann::json::array();
    for (const SettingAssignment &assignment : assignments) {
        if (set.Has(assignment.setting->option)) names.push_back(assignment.setting->name);
    }
    return names;
}

// After `settings set`'s log: which of the given settings were written, which already held the
// value given, which could not be written (and why the first failed), and which settings were not
// read and so left as they are. Each line only when it names something.
void SayWhatWasWritten(Output &output, const std::vector<SettingAssignment> &assignments,
                       const SettingsWritten &written, const SettingSet &unread) {
    std::string done;
    std::string already;
    std::string failed;
    SettingSet given;
    for (const SettingAssignment &assignment : assignments) {
        const SettingDescription &setting = *assignment.setting;
        given.Add(setting.option);
        std::string &list = written.written.Has(setting.option)  ? done
                            : written.failed.Has(setting.option) ? failed
                                                                 : already;
        if (!list.empty()) list += ", ";
        list += std::string(setting.name) + " = " + LabelFor(setting, assignment.value);
    }
    std::string untouched;
    for (const SettingDescription *setting : SettingsInReadOrder()) {
        if (!unread.Has(setting->option) || given.Has(setting->option)) continue;
        if (!untouched.empty()) untouched += ", ";
        untouched += setting->name;
    }
    std::string text;
    if (!done.empty()) text += "Written: " + done + ".\n";
    if (!already.empty()) text += "Already so, not written again: " + already + ".\n";
    if (!failed.empty()) {
        if (!written.cause.empty()) failed += " (" + written.cause + ")";
        text += "Not written (the adapter did not take it; try again): " + failed + ".\n";
    }
    if (!untouched.empty()) {
        text += "Not read, and so left untouched: " + untouched +
                ". What the adapter holds there is not known.\n";
    }
    if (!text.empty()) output.Say(text);
}

std::string AvailableNames(const AdapterSession &session) {
    std::string text;
    for (const SettingDescription &setting : AllSettings()) {
        if (!SettingAvailable(setting, session.CurVerNum)) continue;
        if (!text.empty()) text += ", ";
        text += setting.name;
    }
    return text;
}

// The Check, and the settings read as the Setting action reads them; read gets the settings whose
// reads failed and why. kSuccess when the reading was done; kRefused when the firmware is too old
// to have settings (the log says so).
ExitStatus ReadSettings(RunContext &context, SettingsRead &settings) {
    AdapterSession &session = *context.session;
    const CheckResult check = CheckAdapter(context);
    if (!check.found) return ExitStatus::kNotFound;
    if (!check.version_read) return ExitStatus::kVersionUnreadable;
    std::optional<SettingsRead> read = ReadDeviceSettings(session, *context.front_end);
    if (!read) return ExitStatus::kRefused;
    settings = std::move(*read);
    return ExitStatus::kSuccess;
}

}  // namespace

ExitStatus RunSettingsCommand(RunContext &context) {
    AdapterSession &session = *context.session;
    SettingsRead settings;
    const ExitStatus read = ReadSettings(context, settings);
    if (read != ExitStatus::kSuccess) {
        EmitResult(context.output, read);
        return read;
    }
    const SettingSet &unread = settings.unread;
    // Nothing to write: the applied values are the device values, as after Cancel.
    CopyDeviceToApplied(session);
    nlohmann::json values = nlohmann::json::object();
    ShowDeviceValues(session, context.output, unread, values);
    if (!unread.Empty()) SayNotRead(context.output, settings);
    const ExitStatus status = unread.Empty() ? ExitStatus::kSuccess : ExitStatus::kSettingsFailed;
    EmitResult(context.output, status, {{"settings", values}});
    return status;
}

ExitStatus RunSettingsSetCommand(RunContext &context) {
    // Names and values are checked before the adapter is touched.
    std::vector<SettingAssignment> assignments;
    std::string error;
    if (!ParseAssignments(context.options.assignments, assignments, error)) {
        context.output.Complain(error);
        EmitResult(context.output, ExitStatus::kBadUsage);
        return ExitStatus::kBadUsage;
    }
    AdapterSession &session = *context.session;
    SettingsRead settings;
    const ExitStatus read = ReadSettings(context, settings);
    if (read != ExitStatus::kSuccess) {
        EmitResult(context.output, read);
        return read;
    }
    const SettingSet &unread = settings.unread;
    // The dialog's steps: device values first, then what was given, then the version's gate.
    CopyDeviceToApplied(session);
    for (const SettingAssignment &assignment : assignments) {
        if (SettingAvailable(*assignment.setting, session.CurVerNum)) continue;
        context.output.Complain(
            std::string("The adapter's firmware ") + VersionText(session.CurVerNum) +
            " has no setting " + assignment.setting->name +
            ": nothing was written. Its settings are: " + AvailableNames(session) + ".\n");
        EmitResult(context.output, ExitStatus::kRefused);
        return ExitStatus::kRefused;
    }
    // A given setting that was not read is written even when the value given equals its
    // fallback: what the adapter holds is not known. One not given keeps whatever it holds.
    SettingSet given;
    SettingSet write_anyway;
    for (const SettingAssignment &assignment : assignments) {
        const SettingDescription &setting = *assignment.setting;
        setting.applied.Set(session, assignment.value);
        given.Add(setting.option);
        if (unread.Has(setting.option)) write_anyway.Add(setting.option);
    }
    GateAppliedValues(session, session.CurVerNum);
    const SettingsWritten written = ApplyDeviceSettings(session, *context.front_end, write_anyway);
    SayWhatWasWritten(context.output, assignments, written, unread);
    nlohmann::json values = nlohmann::json::object();
    for (const SettingDescription &setting : AllSettings()) {
        if (!SettingAvailable(setting, session.CurVerNum)) continue;
        const bool read = !unread.Has(setting.option);
        values[setting.name] = SettingValue(read, read || given.Has(setting.option),
                                            LabelFor(setting, setting.applied.Get(session)));
    }
    // Only what was given is written: a setting that was not read and not given is left as it
    // is, which is no failure of the writing.
    const ExitStatus status =
        written.AllWritten() ? ExitStatus::kSuccess : ExitStatus::kSettingsFailed;
    EmitResult(context.output, status,
               {{"settings", values},
                {"written", NamesIn(assignments, written.written)},
                {"not_written", NamesIn(assignments, written.failed)}});
    return status;
}

}  // namespace tornelvox::cli
