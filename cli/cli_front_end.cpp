/*
 * Carries the workflows' front-end calls to the command line: log lines and progress go to the
 * Output, and after a log line that advises a button it may add the command that does the same.
 * The address question and the question of erasing without an address backup are answered from
 * --address, --new-address and --without-backup when nobody can be asked (JSON mode or CanAsk
 * false). Otherwise a numbered or yes/no question is read with ReadAnswer, using the cancel wake
 * descriptor and a 600-second limit. lines_mutex_ guards button_commands_ and serialises log lines
 * with the command lines that follow them.
 */
#include "cli/cli_front_end.h"

#include <cstdlib>

#include "cli/button_commands.h"
#include "cli/terminal_prompt.h"
#include "firmware/address_backup.h"
#include "serial/outside_text.h"
#include "workflow/update_flow.h"

namespace tornelvox::cli {

namespace {

// How long the address question waits for an answer before it counts as unanswered.
constexpr std::chrono::seconds kAnswerLimit{600};

}  // namespace

// output is held by reference, so it must outlive this front end.
CliFrontEnd::CliFrontEnd(Output &output, AddressChoice choice, int cancel_wake_fd,
                         ImageVerification verification)
    : output_(output),
      choice_(choice),
      cancel_wake_fd_(cancel_wake_fd),
      verification_(verification) {}

// In JSON mode button_commands_ stays empty, so ActionAdvised never adds a line. It is set under
// the lock that ActionAdvised reads it under.
void CliFrontEnd::SayButtonCommands(ButtonCommandContext context) {
    if (output_.Mode() == OutputMode::kJson) return;
    std::lock_guard lock(lines_mutex_);
    button_commands_ = std::move(context);
}

// Logging under the same lock as ActionAdvised keeps an advised command line from landing between
// other log lines.
void CliFrontEnd::AddMessage(const std::string &text) {
    std::lock_guard lock(lines_mutex_);
    output_.Log(text);
}

// Nothing is said when the running command already does the action, for example the Setting button
// during settings set.
void CliFrontEnd::ActionAdvised(AdvisedAction action) {
    std::lock_guard lock(lines_mutex_);
    if (!button_commands_) return;
    const std::string command = CommandInsteadOfButton(action, *button_commands_);
    if (!command.empty()) output_.Say(command);
}

void CliFrontEnd::ReportProgress(const UpdateProgress &progress) {
    output_.Progress(progress);
}

// An empty address gives a choice with no given address. A malformed address, or one that
// ImpossibleBtAddressReason rejects, gives no choice and a complaint. complaint is left untouched
// on success.
std::optional<AddressChoice> AddressChoiceOf(const std::string &address, bool new_address,
                                             bool without_backup, std::string &complaint) {
    AddressChoice choice;
    choice.new_address = new_address;
    choice.without_backup = without_backup;
    if (address.empty()) return choice;
    choice.given = ParseBtAddress(address);
    if (!choice.given) {
        complaint = "--address " + address +
                    " is not a BT address: write six pairs of hexadecimal digits, colon "
                    "separated, most significant first (06:04:03:00:01:00).\n";
        return std::nullopt;
    }
    const std::string_view impossible = ImpossibleBtAddressReason(*choice.given);
    if (!impossible.empty()) {
        complaint = "--address " + address + " cannot be a Bluetooth device's address: it is " +
                    std::string(impossible) + ". Give the adapter's own address.\n";
        return std::nullopt;
    }
    return choice;
}

// Any kind but kAddressNotRead gets a default answer and an explanation, whatever the options say.
// The given address and --new-address are never applied to a possibly different adapter.
AddressAnswer AnswerWithoutAsking(const AddressQuestion &question, const AddressChoice &choice,
                                  std::string &said) {
    AddressAnswer answer;
    if (question.kind != AddressQuestion::Kind::kAddressNotRead) {
        // The adapter was unplugged during the update, and the one at the port now may be
        // another: --address and --new-address were meant for the first one, and a script must
        // never write that adapter's address into this one. The question's reason asks a person
        // to choose; here nobody can, and the words say what to run instead.
        const bool another = question.kind == AddressQuestion::Kind::kAnotherAdapter;
        said = "The adapter at " + PrintableText(question.port) +
               " was unplugged during the update, and " +
               (another ? "another adapter is at the port now"
                        : "nothing tells whether the adapter at the port now is the same one") +
               ".\nNothing was erased on it. An address given with --address or --new-address is "
               "meant for the adapter the update began with and is not used for this one. Check "
               "which adapter is at the port, then update it on its own: tornelvox update --port " +
               ShellWord(question.port) +
               "\n(on a terminal it asks which address to keep; without one, add --address "
               "XX:XX:XX:XX:XX:XX with that adapter's own address, or --new-address).\n";
        return answer;
    }
    // A given address wins over --new-address when both are set.
    if (choice.given) {
        answer.kind = AddressAnswer::Kind::kGivenAddress;
        answer.address = *choice.given;
        return answer;
    }
    if (choice.new_address) {
        answer.kind = AddressAnswer::Kind::kBuiltInAddress;
        return answer;
    }
    // The command for this adapter alone: under update --all, --address cannot be given for one
    // adapter of many.
    const std::string update_it = "tornelvox update --port " + ShellWord(question.port);
    said = "The update must know which BT address the adapter at " + PrintableText(question.port) +
           " is to keep. " + question.reason + "\nUpdate it with its own address: " + update_it +
           " --address XX:XX:XX:XX:XX:XX (`tornelvox addresses` lists the addresses the backup "
           "holds), or give it a new one: " +
           update_it + " --new-address\n";
    return answer;
}

// For kAnotherAdapter and the other unplugged kinds, a terminal always asks. For kAddressNotRead,
// options given in advance skip the question even on a terminal.
AddressAnswer CliFrontEnd::AskForAddress(const AddressQuestion &question) {
    const bool can_ask = output_.Mode() != OutputMode::kJson && CanAsk();
    // Only a person on the terminal answers for an adapter that may be another than the one the
    // update began with; answers given in advance come before asking otherwise.
    const bool answered_in_advance = question.kind == AddressQuestion::Kind::kAddressNotRead &&
                                     (choice_.given.has_value() || choice_.new_address);
    if (can_ask && !answered_in_advance) return AskOnTerminal(question);
    std::string said;
    const AddressAnswer answer = AnswerWithoutAsking(question, choice_, said);
    if (!said.empty()) output_.Say(said);
    return answer;
}

// With --without-backup the answer is yes and said stays empty.
bool EraseWithoutBackupUnasked(const UnsavedAddressQuestion &question, const AddressChoice &choice,
                               std::string &said) {
    if (choice.without_backup) return true;
    said = "The adapter at " + PrintableText(question.port) +
           " was not erased: its BT address could not be put in the address backup, and "
           "erased it would live only in this program's memory until the update wrote it back. "
           "Make room for the backup (or set XDG_STATE_HOME to a folder that takes it) and run "
           "the update again, or give --without-backup to update without it.\n";
    return false;
}

// The terminal is asked only when --without-backup was not given; with it, the unasked path
// answers yes.
bool CliFrontEnd::EraseWithoutBackup(const UnsavedAddressQuestion &question) {
    const bool can_ask = output_.Mode() != OutputMode::kJson && CanAsk();
    if (can_ask && !choice_.without_backup) return AskOnTerminal(question);
    std::string said;
    const bool erase = EraseWithoutBackupUnasked(question, choice_, said);
    if (!said.empty()) output_.Say(said);
    return erase;
}

// Only an answer IsYes accepts erases. No line, from a timeout, a cancel or an end of input,
// counts as No, matching the [N] default.
bool CliFrontEnd::AskOnTerminal(const UnsavedAddressQuestion &question) {
    output_.Say("\nThe BT address backup could not be written (" + PrintableText(question.reason) +
                ").\nErased now, the adapter at " + PrintableText(question.port) +
                " would have its BT address " + FormatBtAddress(question.address) +
                " only in this program's memory until the update writes it back: if the update "
                "is stopped or the program ends before then, the address is lost (this log still "
                "shows it).\nErase the adapter without a backup? [y/N] ");
    const std::optional<std::string> line = ReadAnswer(cancel_wake_fd_, kAnswerLimit);
    output_.AnswerTyped();
    return line && IsYes(*line);
}

// Empty saved_at, port and device are left out, and the origin is always shown. A candidate with
// only an origin reads "ADDRESS  origin".
std::string CandidateText(const AddressCandidate &candidate) {
    std::string text = FormatBtAddress(candidate.address) + "  " + candidate.origin;
    if (!candidate.saved_at.empty()) text += ", saved " + PrintableText(candidate.saved_at);
    if (!candidate.port.empty()) text += ", on " + PrintableText(candidate.port);
    if (!candidate.device.empty()) text += " (" + PrintableText(candidate.device) + ")";
    if (candidate.same_usb_device) text += " (this USB device)";
    return text;
}

// Candidates are numbered from 1, then the built-in address, then refusal. With two candidates, 1
// and 2 pick them, 3 picks the built-in address and 4 refuses.
AddressAnswer CliFrontEnd::AskOnTerminal(const AddressQuestion &question) {
    std::string text = "\nWhich BT address is the adapter at " + PrintableText(question.port) +
                       " to keep?\n" + question.reason + "\n";
    std::size_t number = 1;
    for (const AddressCandidate &candidate : question.candidates) {
        text += "  " + std::to_string(number++) + ") " + CandidateText(candidate) + "\n";
    }
    const std::size_t built_in = number++;
    const std::size_t refuse = number;
    text += "  " + std::to_string(built_in) + ") " + FormatBtAddress(kBuiltInBtAddress) +
            "  the built-in address: a new address, its phones must pair again\n";
    text += "  " + std::to_string(refuse) + ") none: stop, erase nothing\n";
    output_.Say(text);
    for (;;) {
        output_.Say("Choose 1 to " + std::to_string(refuse) + ": ");
        const std::optional<std::string> line = ReadAnswer(cancel_wake_fd_, kAnswerLimit);
        output_.AnswerTyped();
        // No answer at all returns a default AddressAnswer and erases nothing.
        if (!line) return {};
        char *end = nullptr;
        // An empty line, text after the digits (as in "2x" or "2 "), or a number outside 1 to
        // refuse repeats the prompt. strtoul skips leading spaces, so " 2" is taken.
        const unsigned long chosen = std::strtoul(line->c_str(), &end, 10);
        if (line->empty() || end == nullptr || *end != '\0' || chosen < 1 || chosen > refuse) {
            continue;
        }
        AddressAnswer answer;
        if (chosen == refuse) {
            answer.kind = AddressAnswer::Kind::kRefused;
        } else if (chosen == built_in) {
            answer.kind = AddressAnswer::Kind::kBuiltInAddress;
        } else {
            answer.kind = AddressAnswer::Kind::kCandidate;
            // Choices start at 1, so the index is zero-based into question.candidates.
            answer.index = chosen - 1;
        }
        return answer;
    }
}

}  // namespace tornelvox::cli
