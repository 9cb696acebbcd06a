// The Check action, as every front end runs it.
#include "workflow/check_flow.h"

#include "firmware/firmware_update.h"
#include "serial/outside_text.h"
#include "serial/port_diagnosis.h"
#include "serial/serial_link.h"

namespace tornelvox {

namespace {

// The two attempt limits of the Check action.
constexpr int kOpenAttempts = 10;
constexpr int kVersionAttempts = 2;

void ShowNotFound(AdapterSession &session) {
    ShowMsg(session, "\n Can't find Tornelvox device.\n Please check USB connection\n\n");
}

// Probes the one node the user named, logged as a search logs a candidate. True with its path in
// ComPortName and the port closed.
bool ProbeNamedPort(AdapterSession &session, const std::string &path) {
    ClosePort(session);
    ShowMsg(session, "\t Check port : %s\n", PrintableText(path).c_str());
    if (path.empty() || path.size() >= kPortPathSize) {
        ShowMsg(session, "\t   The path is too long for a port (at most %zu characters).\n",
                kPortPathSize - 1);
        return false;
    }
    // A named node that is not there was mistyped or never plugged in; a search's node that
    // vanished was unplugged (CheckCOMM says that).
    if (NoSuchNode(path)) {
        ShowMsg(session, "%s", ExplainNoSuchNode(path).c_str());
        return false;
    }
    if (!CheckCOMM(session, path.c_str())) return false;
    ShowMsg(session, " Found device on %s\n", PrintableText(session.ComPortName).c_str());
    return true;
}

// What a Check does once the adapter's node is known.
CheckResult CheckFoundAdapter(AdapterSession &session, FrontEnd *front_end) {
    CheckResult result;
    result.found = true;

    // Whether the port opened shows in the version query that follows.
    for (int attempt = 0; attempt < kOpenAttempts && !InitPort(session); ++attempt) {
    }

    for (int attempt = 0; attempt < kVersionAttempts && !result.version_read; ++attempt) {
        result.version_read = CheckFMVersion(session) != 0;
    }
    if (!result.version_read) ShowMsg(session, "\n Can't get device firmware number\n");

    result.advised = AdviseOnAdapter(session, result.version_read);
    ShowCheckAdvice(session, front_end, result.advised);
    return result;
}

}  // namespace

CheckResult RunCheck(AdapterSession &session, FrontEnd *front_end) {
    if (!SearchCOMM(session)) {
        ShowNotFound(session);
        if (session.SearchCandidates == 0) ShowMsg(session, "%s", BrlttyHint(session).c_str());
        return {};
    }
    return CheckFoundAdapter(session, front_end);
}

CheckResult RunCheckAt(AdapterSession &session, const std::string &path, FrontEnd *front_end) {
    if (!ProbeNamedPort(session, path)) {
        ShowNotFound(session);
        return {};
    }
    return CheckFoundAdapter(session, front_end);
}

}  // namespace tornelvox
