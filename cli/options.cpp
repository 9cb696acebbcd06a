/*
 * Builds the command line parser: each command, its options and the help text, with every option
 * bound to a field of one Options value, then tells which command a parse chose. DefineOptions
 * must run before the app parses, since parsing writes straight into the bound fields;
 * ParsedCommand reads the app only afterwards. The shared --port, --device-dir and --json are
 * defined on the app and again on the commands, bound to the same fields, so a value given in
 * either place lands in the same member.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/setting_assignment.h"
#include "firmware/firmware_update.h"

namespace tornelvox::cli {

namespace {

// Help footer with the exit statuses, shown under the program's help and again under `settings
// set`'s, after its settings list; as a raw string its line breaks and backslashes print as
// written.
constexpr const char *kFooter = R"(Exit status:
  0  success
  1  adapter not found (addresses: the address backup could not be read)
  2  the adapter's firmware version could not be read (check)
  3  the update failed
  4  cancelled (Ctrl-C, SIGHUP or SIGTERM; under nohup a hangup is ignored)
  5  refused: nothing written (this build may not update the adapter, no BT address chosen,
     the address question unanswered, the address backup could not be written, the update not
     confirmed, the firmware too old for the settings or for a setting given)
  6  a setting could not be read (settings), or a given one not written (settings set)
  7  bad usage (options, setting names or values)

Bluetooth addresses are written most significant byte first, as they are printed:
--address 06:04:03:00:01:00 is stored in the adapter's name page as the bytes 00 01 00 03 04 06.

With --json, stdout carries one JSON object per line: {"type":"log","text":...} for each text of
the log, {"type":"progress",...} for each step of an update, {"type":"message","text":...} for
the program's own words, and last {"type":"result","status":...,"exit":...}. A byte that is not
UTF-8 is written as \u00XX (the byte read as Latin-1).)";

std::string VersionText() {
    // The image version's high byte is printed in hex without padding and its low byte as two hex
    // digits: a VerNum of 0x10A prints as "1.0A". A text longer than the buffer is cut short by
    // snprintf.
    char text[96];
    std::snprintf(text, sizeof text, "tornelvox %s (firmware image %X.%02X)", Ver_Num,
                  static_cast<unsigned>(VerNum) >> 8, static_cast<unsigned>(VerNum) & 0xFF);
    return text;
}

// An empty value would be taken for the option left out: it is refused instead.
CLI::Validator NotEmpty() {
    // CLI11 takes an empty string returned by the check as a pass and any other string as the
    // error it reports.
    return CLI::Validator(
        [](const std::string &value) {
            return value.empty()
                       ? std::string("the value is empty; give one, or leave the option out")
                       : std::string();
        },
        "", "NOT_EMPTY");
}

// The settings `settings set` takes and the values of each, from the settings table, with the
// firmware that brought a setting where it came later than the others.
std::string SettingsFooter() {
    std::string text = "Settings and their values (the firmware must have the setting):\n";
    // One line per setting, in the order AllSettings gives, each with the values AcceptedValues
    // lists.
    for (const SettingDescription &setting : AllSettings()) {
        text += "  " + std::string(setting.name) + ": " + AcceptedValues(setting);
        // A setting gated at kSettingsMinVersion came with the settings themselves and gets no
        // note; any other gate is shown as the version one past it, followed by "and later".
        if (setting.gate_version != kSettingsMinVersion) {
            // Qualified to reach the VersionText that formats a given version, not the local one
            // without arguments.
            text += "; firmware " + tornelvox::VersionText(setting.gate_version + 1) + " and later";
        }
        text += "\n";
    }
    text +=
        "A value is written as `tornelvox settings` prints it, case and spaces aside (\"SPEAKER=0 "
        "dB\"); a number alone is the value that shows it (\"SPEAKER=0\" is 0 dB).";
    return text;
}

// --port refuses an empty value because an empty port string is what stands for no --port, and the
// program would then search instead.
void AddCommonOptions(CLI::App &command, Options &options) {
    command.add_option("--port", options.port, "Use this device node; no search")
        ->check(NotEmpty());
    command.add_option("--device-dir", options.device_dir,
                       "Folder to search for the adapter's node (default /dev)");
    command.add_flag("--json", options.json, "One JSON object per line on stdout");
}

}  // namespace

void DefineOptions(CLI::App &app, Options &options) {
    // The help names the program, never the path it was started by.
    app.name("tornelvox");
    app.description(
        "Tornelvox Utility: finds the Tornelvox USB serial adapter, reads its firmware "
        "version, updates its firmware, reads and writes its settings.");
    app.footer(kFooter);
    app.set_version_flag("--version", VersionText());
    // Exactly one command must follow the program's name; shared options written before it go to
    // the app's own copies.
    app.require_subcommand(1);
    AddCommonOptions(app, options);

    CLI::App *ports = app.add_subcommand("ports", "List the candidate nodes and what each one is");
    CLI::App *check = app.add_subcommand("check", "Find the adapter and read its firmware version");
    CLI::App *update = app.add_subcommand(
        "update", "Check, then update the adapter's firmware (asks first on a terminal)");
    update->add_flag("--yes,-y", options.yes, "Update without asking for confirmation");
    update->add_flag("--force", options.force,
                     "Update also an adapter that already has the image's version or newer");
    update->add_flag("--all", options.all, "Update every adapter found");
    CLI::Option *address = update->add_option(
        "--address", options.address,
        "Answer the update's address question with this BT address, XX:XX:XX:XX:XX:XX, most "
        "significant byte first");
    address->check(NotEmpty());
    CLI::Option *new_address = update->add_flag(
        "--new-address", options.new_address,
        "Answer the update's address question with the built-in address (a new address: "
        "paired phones must pair again)");
    update->add_flag(
        "--verify-all", options.verify_all,
        "After the check value matches, also read back image pages 125 to 252, which the check "
        "value does not cover, and compare them with the image (about 46 s more)");
    update->add_flag(
        "--without-backup", options.without_backup,
        "Update also when the BT address backup cannot be written (a full disk, a folder that "
        "cannot be used): the adapter's address is then only in this program's memory and its "
        "log until the update writes it back. Without it such an update erases nothing (status "
        "5); on a terminal it asks");
    // The two answers exclude each other, so an update gets at most one answer to its address
    // question.
    address->excludes(new_address);
    new_address->excludes(address);

    CLI::App *settings =
        app.add_subcommand("settings", "Print every setting the adapter's firmware has");
    CLI::App *set = settings->add_subcommand("set", "Write settings: NAME=VALUE ...");
    // The -1 leaves the count open above, so `set` needs one NAME=VALUE or more.
    set->add_option("assignments", options.assignments,
                    "Settings to write, as NAME=VALUE; names as `settings` prints them (case, "
                    "spaces, '-' and '_' alike), values as below")
        ->required()
        ->expected(1, -1);
    set->footer(SettingsFooter() + "\n\n" + kFooter);

    CLI::App *addresses = app.add_subcommand(
        "addresses",
        "List the address backup's records, newest first: time, address, port, device");
    // It reads no node, so of the shared options it takes only --json.
    addresses->add_flag("--json", options.json, "One JSON object per line on stdout");

    // Each command takes the shared options after its name too, and its help lists them.
    for (CLI::App *command : {ports, check, update, settings, set}) {
        // These copies bind the same Options fields as the app's own.
        AddCommonOptions(*command, options);
    }
    for (CLI::App *command : {ports, check, update, settings, set, addresses}) {
        // With fallthrough, an option a command does not define is tried on its parent and then on
        // the app, instead of being refused at once.
        command->fallthrough();
    }
}

// Only one top-level command can have been parsed, since DefineOptions requires exactly one;
// `settings` is the only command with a command beneath it, so `set` is looked up there.
Command ParsedCommand(const CLI::App &app) {
    if (app.got_subcommand("ports")) return Command::kPorts;
    if (app.got_subcommand("addresses")) return Command::kAddresses;
    if (app.got_subcommand("update")) return Command::kUpdate;
    if (app.got_subcommand("settings")) {
        const CLI::App *settings = app.get_subcommand("settings");
        return settings->got_subcommand("set") ? Command::kSettingsSet : Command::kSettings;
    }
    // With every other command ruled out, the one parsed was `check`.
    return Command::kCheck;
}

}  // namespace tornelvox::cli
