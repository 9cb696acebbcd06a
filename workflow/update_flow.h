// The Update and Cancel actions and the update worker they start and stop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "firmware/firmware_update.h"
#include "workflow/adapter_session.h"
#include "workflow/front_end.h"

namespace tornelvox {

// The address the name page gets when the user chooses none of the adapter's own: 00 01 00 03
// 04 06, shown as 06:04:03:00:01:00.
extern const BtAddress kBuiltInBtAddress;

// The worker's body, on session's adapter, in this order:
//  1. It sets UpdateFirmwareRunning and forgets the last update's VersionAfterUpdate and
//     LastFailureCause. An adapter this build may not update is refused before the first frame,
//     and after a hang-up so is whatever answers then.
//  2. Up to ten attempts, each: boot loader entry (Set2Boot); the address to write back, read from
//     the name page in the first five attempts and in any attempt after the line hung up or the
//     node vanished, else the one held; that address logged whole and put in the address backup;
//     then programming (ProgramDevice), each of its steps reported through
//     front_end.ReportProgress with its attempt.
//  3. After a failed attempt: the port reopened, " Attempt N failed: ..." with its cause (kept in
//     LastFailureCause), then the failure end after the tenth attempt or a check value mismatch
//     that stood; otherwise " Try again.", the pause (session.RetryPause), and the cancel end when
//     ThreadRunning was cleared meanwhile, else the next attempt.
//  4. After a successful attempt, the success end: the reboot, then the adapter's version asked
//     every half second for at most ten seconds (pausing through session.VersionReadPause) and
//     kept in VersionAfterUpdate and CurVerNum; a version other than VerNum turns the end into a
//     failure, none leaves it a success with the version unknown.
// Every end clears UpdateFirmwareRunning and ThreadRunning, keeps how the update ended in
// session.LastUpdateEnd, reports UpdateEnded through front_end and returns that end.
//
// The address: every address read from the adapter's name page is appended to the address backup
// as soon as it is read. An attempt writes back the address read from this adapter in this
// update, or chosen in it; when there is none (no valid name page in two reads in a row, or two
// different ones, or none held for an attempt that does not read), it asks through front_end which
// address to keep (front_end.AskForAddress) and, without an answer, ends refused having erased
// nothing. When the address about to be written cannot be put on disk, the adapter is erased only
// if front_end.EraseWithoutBackup says so; otherwise the worker ends refused, having erased
// nothing.
//
// After the line hung up or the node vanished, the next attempt establishes that the same adapter
// answers before it erases: by the USB serial number where the adapter's device has one, else by
// a valid name page. The same adapter goes on without asking; another adapter, or one that cannot
// be told apart, is asked about (AddressQuestion::Kind) and, without an answer, nothing of it is
// erased.
UpdateEnd RunUpdateWorker(AdapterSession &session, const std::shared_ptr<FrontEnd> &front_end);

// The Update action: sets session's ThreadRunning, locks the buttons, starts RunUpdateWorker on
// a detached thread and returns at once. The thread holds the session and the front end until
// it ends. When no thread can be started it clears ThreadRunning and restores the buttons.
void StartUpdateWorker(const std::shared_ptr<AdapterSession> &session,
                       std::shared_ptr<FrontEnd> front_end);

// The Cancel action: clears ThreadRunning and blocks, without spinning, until the worker has
// reached one of its ends.
void CancelUpdate(AdapterSession &session);

// Worker threads started by StartUpdateWorker on session that have finished, their front end
// released. A worker clears ThreadRunning and reports UpdateEnded before it lets go of the
// front end and is counted; whoever starts the next update in the same breath (tests) waits for
// this count first.
unsigned UpdateWorkersEnded(const AdapterSession &session);

// Blocks until UpdateWorkersEnded(session) reaches count or the timeout passes. True if it did.
bool WaitForUpdateWorkersEnded(AdapterSession &session, unsigned count,
                               std::chrono::milliseconds timeout);

}  // namespace tornelvox
