// The update worker's parts, shared between its files: one update's run, how an attempt ends,
// and the steps the attempt loop (update_worker.cpp) calls in the address question
// (update_address.cpp), the adapter's identity (adapter_identity.cpp) and the pause between
// attempts (retry_pause.cpp). Only the worker's files include it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/bt_address.h"
#include "serial/step_result.h"
#include "workflow/adapter_session.h"
#include "workflow/front_end.h"

namespace tornelvox::update_run {

// One update: what it knows of the adapter's address so far.
struct UpdateRun {
    AdapterSession &session;
    FrontEnd &front_end;
    // The address to write back without asking: read from this adapter in an earlier attempt
    // of this update, or chosen by the user in this update.
    std::optional<BtAddress> trusted = {};
    std::string trusted_name = {};  // the name read with it
    bool trusted_chosen = false;    // chosen by the user rather than read
    bool backup_failure_told = false;
    // The address the front end said to erase for although it is not in the backup.
    std::optional<BtAddress> unsaved_accepted = {};
    // Tells the front end how far programming got, with the attempt and the time left.
    FlashProgressSink progress = {};
    int attempts_without_page = 0;  // attempts that found no valid name page
    int attempt = 1;                // the attempt running now, from 1
    bool erasing_begun = false;     // an erase step was sent: the firmware may be gone
    // The USB serial number of the adapter this update writes; empty when its device has none.
    std::string usb_serial = {};
    // The line hung up or the node vanished since the adapter at the port was last known to be
    // this update's: the next attempt reads the name page and establishes which adapter
    // answers before anything is erased.
    bool identity_in_doubt = false;
    bool name_page_written = false;  // a name page was (or may have been) written to it
    // The addresses this update has put in the backup, with the serial number they were read
    // under, so that a retry does not save them again.
    std::vector<std::pair<BtAddress, std::string>> saved = {};
    // Why the last attempt failed, as the step that failed learned it.
    StepResult failure = {};
    // How the adapter went away while it was being written to, when it is not back since:
    // "writing page 20: the adapter was unplugged".
    std::string unplugged = {};
};

// kNoAddress: no address to keep was chosen; kNoBackup: the address could not be put in the
// backup, and the front end did not say to go on without it. Neither erased anything more.
enum class AttemptEnd { kSucceeded, kFailed, kNoAddress, kNoBackup };

// Asks which address the adapter is to keep. True when the user chose one (BT_ADD then holds
// it); false when nobody answered or the user refused.
bool AskForAddress(UpdateRun &run, const std::string &reason,
                   AddressQuestion::Kind kind = AddressQuestion::Kind::kAddressNotRead);

// Before anything is erased: logs the whole address about to be written, which the log's
// three digits do not keep, and appends it to the backup. True when it is on disk, or when the
// front end said to go on without it; otherwise the adapter is not to be erased.
bool BackUpAddress(UpdateRun &run);

// After an unplug, with the name page just read: nothing when the adapter at the port is this
// update's, which goes on as ever; otherwise how the attempt ends. Another adapter, or one that
// cannot be told apart, is asked about before anything is erased.
std::optional<AttemptEnd> EstablishAdapter(UpdateRun &run, bool page_found);

// The address of an attempt that reads the name page: kSucceeded when BT_ADD holds the address
// to write back.
AttemptEnd AddressFromNamePage(UpdateRun &run);

// The address of a later attempt, which does not read the name page.
AttemptEnd AddressHeldForLaterAttempt(UpdateRun &run);

// The pause before the next attempt. When the adapter's node was gone as the attempt ended, a
// helper watches for it meanwhile and says at once when a device is back at it. Nothing is sent
// to that device here: the next attempt establishes which adapter it is.
void PauseBeforeRetry(AdapterSession &session, bool node_gone);

}  // namespace tornelvox::update_run
