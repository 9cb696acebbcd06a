// The update worker's address question: which Bluetooth address an attempt writes back (read
// from the name page, held from an earlier attempt, or asked of the front end), and its backup
// before anything is erased.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "serial/node_identity.h"
#include "workflow/update_flow.h"
#include "workflow/update_run.h"

namespace tornelvox {

const BtAddress kBuiltInBtAddress = {0x00, 0x01, 0x00, 0x03, 0x04, 0x06};

namespace update_run {

namespace {

constexpr std::size_t kBackupRecordsOffered = 8;
// Attempts in a row that must find no valid name page before the user is asked: one empty read
// may be a garbled reply.
constexpr int kAttemptsBeforeAsking = 2;

BtAddress HeldAddress(const AdapterSession &session) {
    return session.BT_ADD;
}

void Hold(AdapterSession &session, const BtAddress &address) {
    session.BT_ADD = address;
}

// The addresses the user may pick: those found on the adapter, the one this update or an
// earlier one holds, then the backup's, newest first. Only for an adapter whose own address is
// unknown is a backup record of its USB device marked, which a front end may choose in advance;
// after an unplug nothing is.
AddressQuestion BuildQuestion(const UpdateRun &run, AddressQuestion::Kind kind,
                              const std::string &reason) {
    const AdapterSession &session = run.session;
    using Kind = AddressQuestion::Kind;
    AddressQuestion question;
    question.kind = kind;
    question.port = session.ComPortName;
    question.reason = reason;
    // A backup record repeats an address already offered from the adapter or from memory.
    auto offered = [&question](const BtAddress &address, const std::string &port) {
        for (const AddressCandidate &candidate : question.candidates) {
            if (candidate.address == address && (candidate.port == port || candidate.port.empty()))
                return true;
        }
        return false;
    };
    for (const StoredNamePage &page : session.LastNamePageSearch.valid) {
        char origin[80];
        std::snprintf(origin, sizeof origin,
                      kind == Kind::kAnotherAdapter
                          ? "stored on the adapter now at the port, at %05X"
                          : "stored on the adapter at %05X",
                      static_cast<unsigned>(page.at));
        question.candidates.push_back({page.address, origin, "", "", false});
    }
    if (kind == Kind::kAddressNotRead) {
        const BtAddress held = HeldAddress(session);
        if (held != kBuiltInBtAddress && !offered(held, "")) {
            question.candidates.push_back(
                {held, "held from an earlier update in this run (may be another adapter's)", "", "",
                 false});
        }
    } else if (run.trusted && !offered(*run.trusted, "")) {
        const char *origin =
            kind == Kind::kAnotherAdapter
                ? "the first adapter's, at the port before the unplug: not this adapter's"
                : (run.trusted_chosen ? "this update's adapter's before the unplug, chosen in "
                                        "this update"
                                      : "this update's adapter's before the unplug, read from it "
                                        "in this update");
        question.candidates.push_back({*run.trusted, origin, "", "", false});
    }
    const std::string serial = UsbSerialNumber(session.Settings.SysfsRoot, session.ComPortName);
    for (const AddressRecord &record : ReadAddressRecords(session.AddressBackupSubfolder, 64)) {
        if (question.candidates.size() >= kBackupRecordsOffered + 3) break;
        if (offered(record.address, record.port)) continue;
        question.candidates.push_back(
            {record.address, "address backup", SavedLocalTime(record.time), record.port,
             kind == Kind::kAddressNotRead && !serial.empty() && record.usb_serial == serial,
             RecordedDevice(record)});
    }
    return question;
}

}  // namespace

bool AskForAddress(UpdateRun &run, const std::string &reason, AddressQuestion::Kind kind) {
    AdapterSession &session = run.session;
    const AddressQuestion question = BuildQuestion(run, kind, reason);
    const AddressAnswer answer = run.front_end.AskForAddress(question);
    switch (answer.kind) {
        case AddressAnswer::Kind::kCandidate:
            if (answer.index < question.candidates.size()) {
                const AddressCandidate &chosen = question.candidates[answer.index];
                Hold(session, chosen.address);
                ShowMsg(session, " Using the BT address %s (%s).\n",
                        FormatBtAddress(chosen.address).c_str(), chosen.origin.c_str());
                break;
            }
            [[fallthrough]];
        case AddressAnswer::Kind::kNoAnswer:
        case AddressAnswer::Kind::kRefused:
            ShowMsg(session, " No BT address was chosen: nothing was erased.\n");
            return false;
        case AddressAnswer::Kind::kBuiltInAddress:
            Hold(session, kBuiltInBtAddress);
            ShowMsg(session,
                    " Using the built-in BT address %s: the adapter gets a new address, and "
                    "phones paired with it must pair again.\n",
                    FormatBtAddress(kBuiltInBtAddress).c_str());
            break;
        case AddressAnswer::Kind::kGivenAddress:
            Hold(session, answer.address);
            ShowMsg(session, " Using the BT address %s, given on the command line.\n",
                    FormatBtAddress(answer.address).c_str());
            break;
    }
    run.trusted = HeldAddress(session);
    run.trusted_name.clear();
    run.trusted_chosen = true;
    return true;
}

namespace {

// Takes the address GetID found as this update's, unless an earlier attempt read another or the
// user chose one: then that one stays held.
void TrustReadAddress(UpdateRun &run) {
    AdapterSession &session = run.session;
    const BtAddress read = HeldAddress(session);
    if (run.trusted && *run.trusted != read) {
        // What an earlier attempt of this update read (or the user chose) is the adapter's
        // own; a page read now may be one this update wrote wrongly.
        Hold(session, *run.trusted);
        ShowMsg(session, " Keeping the BT address %s of this update's first read.\n",
                FormatBtAddress(*run.trusted).c_str());
        return;
    }
    if (run.trusted) return;
    run.trusted = read;
    run.trusted_name =
        session.LastNamePageSearch.valid.empty() ? "" : session.LastNamePageSearch.valid[0].name;
    run.trusted_chosen = false;
}

// Appends an address to the backup, flushed, unless this update saved it before for the same
// USB device. True when it is on disk; otherwise false with why in error, told once when tell.
bool SaveAddress(UpdateRun &run, const BtAddress &address, const std::string &name,
                 const char *source, std::string &error, bool tell) {
    AdapterSession &session = run.session;
    const NodeIdentity device = IdentifyNode(session.Settings.SysfsRoot, session.ComPortName);
    const std::string &serial = device.serial;
    for (const auto &[saved, saved_serial] : run.saved) {
        if (saved == address && saved_serial == serial) return true;
    }
    AddressRecord record;
    record.time = UtcTimestamp();
    record.address = address;
    record.name = name;
    record.port = session.ComPortName;
    record.usb_serial = serial;
    record.source = source;
    record.device = DeviceDescription(device);
    if (session.SaveAddressRecord(session.AddressBackupSubfolder, record, error)) {
        run.saved.emplace_back(address, serial);
        return true;
    }
    if (tell && !run.backup_failure_told) {
        run.backup_failure_told = true;
        ShowMsg(session, " Could not save the BT address backup (%s).\n", error.c_str());
    }
    return false;
}

// Every address the last name page read found goes to the backup at once, whatever this
// update later makes of it: it may be another adapter's, whose own is then in no other place.
// A failure is told by the backup of the address about to be written, which comes before any
// erase and after the whole address is logged.
void SaveReadAddresses(UpdateRun &run) {
    AdapterSession &session = run.session;
    for (const StoredNamePage &page : session.LastNamePageSearch.valid) {
        std::string error;
        SaveAddress(run, page.address, page.name, "read", error, false);
    }
}

}  // namespace

bool BackUpAddress(UpdateRun &run) {
    AdapterSession &session = run.session;
    const BtAddress address = HeldAddress(session);
    const std::string text = FormatBtAddress(address);
    ShowMsg(session, " The adapter's BT address is %s.\n", text.c_str());
    std::string error;
    if (SaveAddress(run, address, run.trusted_name, run.trusted_chosen ? "chosen" : "read", error,
                    true)) {
        return true;
    }
    if (run.unsaved_accepted == address) return true;
    if (!run.front_end.EraseWithoutBackup({session.ComPortName, address, error})) {
        ShowMsg(session, " The BT address backup could not be written: nothing %s erased.\n",
                run.erasing_begun ? "more was" : "was");
        return false;
    }
    run.unsaved_accepted = address;
    ShowMsg(session,
            " Going on without the address backup: the adapter's BT address %s is kept in this "
            "program's memory and in this log only.\n",
            text.c_str());
    return true;
}

AttemptEnd AddressFromNamePage(UpdateRun &run) {
    AdapterSession &session = run.session;
    run.front_end.ReportAttemptStep(run.attempt, "reading the BT address");
    run.failure = GetID(session, 1);
    const bool page_found = static_cast<bool>(run.failure);
    SaveReadAddresses(run);
    if (run.identity_in_doubt) {
        const std::optional<AttemptEnd> end = EstablishAdapter(run, page_found);
        if (end) return *end;
    }
    if (page_found) {
        TrustReadAddress(run);
        return AttemptEnd::kSucceeded;
    }
    if (session.LastNamePageSearch.Conflict()) {
        for (const StoredNamePage &page : session.LastNamePageSearch.valid) {
            if (!run.trusted || page.address != *run.trusted) continue;
            Hold(session, *run.trusted);  // one of them is what this update read before
            return AttemptEnd::kSucceeded;
        }
        return AskForAddress(run, "The adapter holds two different stored BT addresses.")
                   ? AttemptEnd::kSucceeded
                   : AttemptEnd::kNoAddress;
    }
    // A failed page read, or no page now. When this update read the adapter's address before
    // it erased, the attempt fails as ever and a later one writes that address back; a first
    // empty read may have been garbled on the line, and the next attempt reads again. Only
    // when two attempts in a row found no page and nothing is held is the user asked.
    const bool ask = session.LastNamePageSearch.read && !run.trusted &&
                     ++run.attempts_without_page >= kAttemptsBeforeAsking;
    if (!ask) return AttemptEnd::kFailed;
    return AskForAddress(run,
                         "The adapter holds no stored BT address; an earlier update may not "
                         "have finished.")
               ? AttemptEnd::kSucceeded
               : AttemptEnd::kNoAddress;
}

AttemptEnd AddressHeldForLaterAttempt(UpdateRun &run) {
    AdapterSession &session = run.session;
    if (run.trusted) {
        Hold(session, *run.trusted);
        return AttemptEnd::kSucceeded;
    }
    return AskForAddress(run, "No BT address was read from this adapter in this update.")
               ? AttemptEnd::kSucceeded
               : AttemptEnd::kNoAddress;
}

}  // namespace update_run

}  // namespace tornelvox
