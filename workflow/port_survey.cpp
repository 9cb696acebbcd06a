/*
 * Probes candidate serial nodes one at a time and sorts each into cannot open, silent, another
 * device or the adapter. Each probe runs on a fresh FirmwareSession that copies only the caller's
 * Settings and logs to the caller's sink. The steps run in this order: a trial open, then the
 * adapter probe, then up to two version queries. Every port is closed again before the probe
 * returns.
 */
#include "workflow/port_survey.h"

#include <cstdio>

#include "firmware/firmware_update.h"
#include "serial/outside_text.h"
#include "serial/serial_link.h"

namespace tornelvox {

namespace {

constexpr int kVersionAttempts = 2;

// A session for probing one node: where to look and how long to wait come from settings_from,
// and what it logs goes to settings_from's sink.
void TakeSurveySettings(const AdapterSession &settings_from, FirmwareSession &probe) {
    TakeSearchSettings(settings_from, probe);
    // The sink holds settings_from by reference, so settings_from must outlive probe, as it does
    // for SurveyPort's local session.
    probe.SetMessageSink([&settings_from](const std::string &text) { settings_from.Log(text); });
}

}  // namespace

void TakeSearchSettings(const FirmwareSession &settings_from, FirmwareSession &probe) {
    probe.Settings = settings_from.Settings;
}

std::vector<std::string> CandidatePorts(const LinkSession &link) {
    return CandidateNodes(link);
}

SurveyedPort SurveyPort(const AdapterSession &settings_from, const std::string &path) {
    FirmwareSession session;
    TakeSurveySettings(settings_from, session);
    SurveyedPort surveyed;
    surveyed.path = path;
    surveyed.device = IdentifyNode(settings_from.Settings.SysfsRoot, path);
    ShowMsg(session, "\t Check port : %s\n", PrintableText(path).c_str());
    // A path too long for the port buffer is never opened and is reported as kCannotOpen.
    if (path.size() >= kPortPathSize || !OpenPort(session, path.c_str())) {
        surveyed.kind = PortKind::kCannotOpen;
        surveyed.open_failure = ExplainOpenFailure(session, path, session.OpenError);
        return surveyed;
    }
    // The trial open only tests whether the node can be opened. The port is then closed so that
    // CheckCOMM starts from a closed port, as it does in ProbeNamedPort.
    ClosePort(session);
    // Cleared right before the probe, so kOtherDevice reflects only replies to this probe.
    session.ForeignReply = false;
    if (!CheckCOMM(session, path.c_str())) {
        surveyed.kind = session.ForeignReply ? PortKind::kOtherDevice : PortKind::kSilent;
        return surveyed;
    }
    surveyed.kind = PortKind::kAdapter;
    ShowMsg(session, " Found device on %s\n", PrintableText(session.ComPortName).c_str());
    // If InitPort fails, no version is asked for, and version_read stays false.
    if (InitPort(session)) {
        for (int attempt = 0; attempt < kVersionAttempts && !surveyed.version_read; ++attempt) {
            surveyed.version_read = CheckFMVersion(session) != 0;
        }
    }
    if (surveyed.version_read) {
        surveyed.version = session.CurVerNum;
        surveyed.emulated = session.QueriedAdapter.emulated;
    } else {
        ShowMsg(session, "\n Can't get device firmware number\n");
    }
    // Left closed so the next node, or a later Check, can open it.
    ClosePort(session);
    return surveyed;
}

std::vector<SurveyedPort> SurveyPorts(const AdapterSession &settings_from) {
    std::vector<SurveyedPort> surveyed;
    // The nodes are probed in turn, in CandidatePorts' order, and each silent node blocks for its
    // whole timeout.
    for (const std::string &path : CandidatePorts(settings_from)) {
        surveyed.push_back(SurveyPort(settings_from, path));
    }
    return surveyed;
}

}  // namespace tornelvox
