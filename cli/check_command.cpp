// `tornelvox check`: the Check action and its log.

#include "cli/commands.h"
#include "cli/json_text.h"
#include "firmware/firmware_update.h"
#include "serial/serial_port.h"

namespace tornelvox::cli {

// With no --port the Check searches for the adapter; otherwise it runs only at the given node. The
// front end goes along so that its log lines and advised actions reach the command line.
CheckResult CheckAdapter(RunContext &context) {
    AdapterSession &session = *context.session;
    FrontEnd *front_end = context.front_end.get();
    return context.options.port.empty() ? RunCheck(session, front_end)
                                        : RunCheckAt(session, context.options.port, front_end);
}

// Any "type", "status" or "exit" key already in details is overwritten.
void EmitResult(Output &output, ExitStatus status, nlohmann::json details) {
    details["type"] = "result";
    details["status"] = StatusName(status);
    details["exit"] = ToInt(status);
    output.Json(details);
}

// Not found gives kNotFound with no port; found with an unread version gives kVersionUnreadable
// with the port only; otherwise success with port and version.
ExitStatus RunCheckCommand(RunContext &context) {
    AdapterSession &session = *context.session;
    const CheckResult result = CheckAdapter(context);
    nlohmann::json details = nlohmann::json::object();
    ExitStatus status = ExitStatus::kSuccess;
    if (!result.found) {
        status = ExitStatus::kNotFound;
    } else {
        details["port"] = ValidUtf8(session.ComPortName);
        if (result.version_read) {
            details["version"] = VersionText(session.CurVerNum);
        } else {
            status = ExitStatus::kVersionUnreadable;
        }
    }
    EmitResult(context.output, status, details);
    return status;
}

}  // namespace tornelvox::cli
