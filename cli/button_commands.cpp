#include "cli/button_commands.h"

#include "serial/outside_text.h"

namespace tornelvox::cli {

namespace {

// The command that does what the button for action does, as typed after the program's name.
struct ButtonCommand {
    Command command;
    std::string_view words;
};

ButtonCommand CommandFor(AdvisedAction action) {
    switch (action) {
        case AdvisedAction::kUpdate:
            return {Command::kUpdate, "update"};
        case AdvisedAction::kSetting:
            break;
    }
    return {Command::kSettings, "settings"};
}

}  // namespace

ButtonCommandContext ButtonCommandContextOf(const Options &options) {
    return {options.command, options.port, options.device_dir};
}

std::string ShellWord(const std::string &word) {
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
        if (!safe) plain = false;
    }
    if (plain) return word;
    if (PrintableText(word) != word) {
        // A control character or a byte that is not UTF-8 (a node's name may hold either): the
        // $'...' form writes each such byte as \xNN, so the line shows none of them raw and the
        // shell still reads the word back byte for byte.
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string quoted = "$'";
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\\' || c == '\'') {
                quoted += '\\';
                quoted += c;
            } else if (byte < 0x20 || byte >= 0x7F) {
                quoted += "\\x";
                quoted += kDigits[byte >> 4];
                quoted += kDigits[byte & 0x0F];
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string CommandInsteadOfButton(AdvisedAction action, const ButtonCommandContext &context) {
    const ButtonCommand row = CommandFor(action);
    // Running that command already (settings set is the Setting button too): the run goes on to
    // do it.
    const Command running =
        context.running == Command::kSettingsSet ? Command::kSettings : context.running;
    if (row.command == running) return {};
    std::string command = "tornelvox " + std::string(row.words);
    if (!context.port.empty()) command += " --port " + ShellWord(context.port);
    if (!context.device_dir.empty()) command += " --device-dir " + ShellWord(context.device_dir);
    return " On the command line: " + command + "\n";
}

}  // namespace tornelvox::cli
