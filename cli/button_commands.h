// The command line has no buttons. After a line of the log that advises clicking one (the Check
// reports the action it advised), the program says on a line of its own which command does the
// same here.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"
#include "workflow/check_advice.h"

namespace tornelvox::cli {

// What the added line needs to know of the run: the command running and the node options it was
// given, so that the command it names works as given.
struct ButtonCommandContext {
    Command running = Command::kCheck;
    std::string port;        // --port, or empty
    std::string device_dir;  // --device-dir, or empty
};

ButtonCommandContext ButtonCommandContextOf(const Options &options);

// The line (ending "\n") to add after the log's line that advised action; empty when action is
// what the command that is running does already.
std::string CommandInsteadOfButton(AdvisedAction action, const ButtonCommandContext &context);

// word as a shell reads it back: as it is when it holds nothing the shell treats specially; in
// $'...' with each control character and byte beyond ASCII as \xNN when it holds a control
// character or a byte that is not UTF-8.
std::string ShellWord(const std::string &word);

}  // namespace tornelvox::cli
