// The update worker: whole attempts of boot loader entry, name page read and programming, up to
// ten, and their ends; the Update and Cancel actions that start and stop it. Its other parts are
// named in update_run.h.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "serial/outside_text.h"
#include "serial/step_result.h"
#include "workflow/time_left_estimate.h"
#include "workflow/update_flow.h"
#include "workflow/update_run.h"

namespace tornelvox {

using namespace update_run;

namespace {

constexpr int kMaxAttempts = 10;
constexpr int kAttemptsWithNameRead = 5;  // later attempts keep the address already held
// After the reboot the adapter is asked its version every half second, for at most ten seconds.
constexpr std::chrono::milliseconds kVersionReadInterval{500};
constexpr std::chrono::milliseconds kVersionReadLimit{10000};

void CountWorkerEnd(AdapterSession &session) {
    {
        std::lock_guard lock(session.WorkerEndsMutex);
        ++session.WorkerEndsCount;
    }
    session.WorkerEndsChanged.notify_all();
}

// Marks the worker as ended for a waiting Cancel, then hands the buttons back. ThreadRunning is
// cleared before the buttons are posted, not after: once the Update button is enabled again a
// new Update may set the flag, and a late clear from this worker would cancel that new update.
// The posting is asynchronous, so what the user sees is the same either way.
UpdateEnd EndRun(AdapterSession &session, FrontEnd &front_end, UpdateEnd end) {
    session.Settings.ReopenAfterHangup.store(true);
    session.LastUpdateEnd.store(end);
    session.UpdateFirmwareRunning.store(false);
    session.UpdateFirmwareRunning.notify_all();
    session.ThreadRunning.store(false);
    front_end.UpdateEnded(end);
    return end;
}

// Asks the rebooted adapter its firmware version until it answers: every kVersionReadInterval,
// on a port opened afresh each time (the node may come back only after the restart), for at
// most kVersionReadLimit, and no longer once a cancel was asked for. The port is closed after.
// What the update recorded as its last failure stays.
std::optional<int> ReadVersionAfterUpdate(AdapterSession &session) {
    const int fail_code = session.FailCode;
    const auto deadline = std::chrono::steady_clock::now() + kVersionReadLimit;
    std::optional<int> version;
    for (std::chrono::milliseconds waited{0};; waited += kVersionReadInterval) {
        const bool read = InitPort(session) && ReadFirmwareVersion(session);
        ClosePort(session);
        if (read) {
            version = session.CurVerNum;
            break;
        }
        if (!session.ThreadRunning.load() || waited + kVersionReadInterval > kVersionReadLimit ||
            std::chrono::steady_clock::now() + kVersionReadInterval > deadline) {
            break;
        }
        session.VersionReadPause(kVersionReadInterval);
    }
    session.FailCode = fail_code;
    return version;
}

// The success end, then the version the adapter runs now: the image's, or the update failed
// after all. CurVerNum is what the adapter said, or unknown.
UpdateEnd SuccessEnd(AdapterSession &session, FrontEnd &front_end) {
    ShowMsg(session, " Reboot MCU \n");
    ReBootSystem(session);
    ClosePort(session);
    ShowMsg(session, "\n            Success                           \n\n");
    session.VersionAfterUpdate = ReadVersionAfterUpdate(session);
    if (!session.VersionAfterUpdate) {
        session.CurVerNum = 0;
        session.QueriedAdapter.version_read = false;
        ShowMsg(session, " The adapter's firmware version could not be read after the update.\n");
        return EndRun(session, front_end, UpdateEnd::kSuccess);
    }
    ShowMsg(session, " The adapter reports firmware %s after the update.\n",
            VersionText(*session.VersionAfterUpdate).c_str());
    if (*session.VersionAfterUpdate != VerNum) {
        session.LastFailureCause = "the adapter reports firmware " +
                                   VersionText(*session.VersionAfterUpdate) +
                                   " after the update, not the image's " + VersionText(VerNum);
        ShowMsg(session,
                " The update failed: the adapter does not run the image's firmware %s. Unplug "
                "it, plug it back in and update it again.\n\n",
                VersionText(VerNum).c_str());
        return EndRun(session, front_end, UpdateEnd::kFailure);
    }
    return EndRun(session, front_end, UpdateEnd::kSuccess);
}

UpdateEnd FailureEnd(AdapterSession &session, FrontEnd &front_end) {
    ShowMsg(session, "\n          WARMING !!! FAILED !!!                      \n");
    ShowMsg(session, "  Please remove the device then plug-in and try again.  \n\n");
    session.CurVerNum = 0;
    session.QueriedAdapter.version_read = false;
    return EndRun(session, front_end, UpdateEnd::kFailure);
}

UpdateEnd CancelEnd(AdapterSession &session, FrontEnd &front_end,
                    UpdateEnd end = UpdateEnd::kCancelled, bool erased = false) {
    if (end == UpdateEnd::kCancelled) {
        // The user stopped it: the last line says what that left on the adapter.
        if (erased) {
            ShowMsg(session,
                    " The update was cancelled. Erasing had begun: the adapter needs a complete "
                    "update before it works again.\n\n");
        } else {
            ShowMsg(session, " The update was cancelled before anything was erased.\n\n");
        }
    }
    session.CurVerNum = 0;
    session.QueriedAdapter.version_read = false;
    return EndRun(session, front_end, end);
}

// A build without the vendor's image never writes it to a real adapter: it refuses before the
// first frame, or, after the line hung up, before anything more reaches whatever answers now.
// CurVerNum stays as it is.
UpdateEnd RefusedEnd(AdapterSession &session, FrontEnd &front_end) {
    ShowMsg(
        session,
        " This build carries no vendor firmware image: it updates only the emulated adapter.\n");
    ShowMsg(session,
            " To update this adapter, build the utility with the vendor's image (see \"The "
            "firmware image\" in the README).\n\n");
    return EndRun(session, front_end, UpdateEnd::kRefused);
}

AttemptEnd RunAttempt(UpdateRun &run, int failed_attempts) {
    AdapterSession &session = run.session;
    // The long exchanges of this attempt before programming (the name page read) tell the time
    // left estimate what a page costs on this line.
    session.LongExchangeTiming = {};
    run.front_end.ReportAttemptStep(run.attempt, "entering the boot loader");
    run.failure = Set2Boot(session);
    if (!run.failure) return AttemptEnd::kFailed;
    // Later attempts write the address held without reading, unless the adapter was unplugged
    // since the last read: then it is read again, and which adapter answers is established.
    const AttemptEnd address = failed_attempts < kAttemptsWithNameRead || run.identity_in_doubt
                                   ? AddressFromNamePage(run)
                                   : AddressHeldForLaterAttempt(run);
    if (address != AttemptEnd::kSucceeded) return address;
    if (!BackUpAddress(run)) return AttemptEnd::kNoBackup;
    // Whether this attempt's programming failed on an erase step, which may have erased before
    // it failed. FailCode keeps the last failure's reason until another replaces it.
    run.failure = ProgramDevice(session, run.front_end.UpdateVerification(), run.progress);
    const bool programmed = static_cast<bool>(run.failure);
    if (!programmed && run.failure.code == kFailEraseStep) run.erasing_begun = true;
    // A name page write that got no good reply may still have been written.
    if (!programmed && run.failure.code == kFailNamePage) run.name_page_written = true;
    return programmed ? AttemptEnd::kSucceeded : AttemptEnd::kFailed;
}

// Why an attempt failed, in words a person can act on: what its failing step learned, unless
// the adapter went away meanwhile, which says more than the silence it left.
std::string AttemptCause(UpdateRun &run, bool hung_up, bool node_gone) {
    const AdapterSession &session = run.session;
    const StepResult &failure = run.failure;
    if (hung_up) {
        run.unplugged = failure.where.empty() ? std::string("the adapter was unplugged")
                                              : failure.where + ": the adapter was unplugged";
        if (node_gone) return run.unplugged;
    }
    if (node_gone) {
        const std::string nothing =
            "no adapter is plugged in at " + PrintableText(session.ComPortName);
        return run.unplugged.empty() ? nothing : run.unplugged + "; " + nothing + " since";
    }
    // Something answers at the port again.
    std::string unplugged = std::exchange(run.unplugged, "");
    if (hung_up) return unplugged;
    if (failure.done) return "nothing answers at " + PrintableText(session.ComPortName);
    return failure.Cause();
}

}  // namespace

UpdateEnd RunUpdateWorker(AdapterSession &session, const std::shared_ptr<FrontEnd> &front_end) {
    session.UpdateFirmwareRunning.store(true);
    session.VersionAfterUpdate.reset();
    session.LastFailureCause.clear();
    if (!ImageMayUpdateAdapter(session)) return RefusedEnd(session, *front_end);
    session.CheckValueMismatchStood = false;
    // An adapter that hangs up in the middle of an attempt may have restarted: its page writes
    // are never resumed on a reopened port. The attempt fails, and the next one starts over.
    session.Settings.ReopenAfterHangup.store(false);
    ShowMsg(session, "\n Start the programming: \n");
    UpdateRun run{session, *front_end};
    run.usb_serial = UsbSerialNumber(session.Settings.SysfsRoot, session.ComPortName);
    // Each step of programming reaches the front end with the attempt it belongs to and the time
    // its programming has left. Programming that starts again (the next attempt) starts the
    // estimate over, from the line's rate and whatever the attempt measured of it so far.
    std::optional<TimeLeftEstimate> time_left;
    std::chrono::steady_clock::time_point programming_start{};
    run.progress = [&run, &time_left, &programming_start](const FlashProgress &step) {
        const std::chrono::steady_clock::time_point now = run.session.ProgressClock();
        if (!time_left || (step.stage == UpdateStage::kErasing && step.done == 0)) {
            time_left.emplace(run.session.LineBaud, run.session.LongExchangeTiming);
            programming_start = now;
        }
        // A step done, or a later stage: the flash has been erased, in part or in whole.
        if (step.stage != UpdateStage::kErasing || step.done > 0) run.erasing_begun = true;
        // Writing reports the name page as its last step but one (page 0 comes last).
        if ((step.stage == UpdateStage::kWriting && step.done >= step.total - 1) ||
            step.stage == UpdateStage::kVerifying) {
            run.name_page_written = true;
        }
        UpdateProgress progress{run.attempt, step.stage, step.done, step.total,
                                step.verifying_total};
        progress.seconds_left = time_left->Report(
            progress, std::chrono::duration<double>(now - programming_start).count());
        run.front_end.ReportProgress(progress);
    };
    int failed_attempts = 0;
    bool disconnection_told = false;
    for (;;) {
        const unsigned hangups_before = session.HangupsSeen.load();
        AttemptEnd attempt = AttemptEnd::kFailed;
        run.failure = StepResult::Done();
        if (ImageMayUpdateAdapter(session)) {
            attempt = RunAttempt(run, failed_attempts);
        } else if (IdentifyAdapterQuietly(session)) {
            // The line hung up since the adapter was last known, and something answers now: it
            // gets a frame more only if it says again that it is the emulated adapter.
            if (!ImageMayUpdateAdapter(session)) return RefusedEnd(session, *front_end);
            attempt = RunAttempt(run, failed_attempts);
        }  // else nothing answers: the attempt fails as any attempt on a missing adapter
        if (attempt == AttemptEnd::kSucceeded) return SuccessEnd(session, *front_end);
        if (attempt == AttemptEnd::kNoAddress || attempt == AttemptEnd::kNoBackup)
            return CancelEnd(session, *front_end, UpdateEnd::kRefused);

        // A fresh port for the next attempt: whatever the adapter sent late is discarded.
        ClosePort(session);
        ++failed_attempts;
        const bool reopened = InitPort(session);
        const bool node_gone = !reopened && session.OpenError == ENOENT;
        const bool hung_up = session.HangupsSeen.load() != hangups_before;
        const bool disconnected = hung_up || node_gone;
        // Whoever answers at the port next may be another adapter.
        if (disconnected) run.identity_in_doubt = true;
        if (disconnected && !disconnection_told) {
            disconnection_told = true;
            ShowMsg(session,
                    " The adapter was disconnected. Plug it back in at %s, and the next attempt "
                    "goes on.\n",
                    PrintableText(session.ComPortName).c_str());
        }
        // A cancelled attempt failed for no reason of the adapter's: the cancel end says it.
        if (session.ThreadRunning.load()) {
            session.LastFailureCause = AttemptCause(run, hung_up, node_gone);
            ShowMsg(session, " Attempt %d failed: %s.\n", failed_attempts,
                    session.LastFailureCause.c_str());
        }
        // Only this update's own check value errors end it at once: a kFailCheckValueMismatch left
        // by an earlier update, or by a first check that the second cleared, does not.
        if (failed_attempts >= kMaxAttempts || session.CheckValueMismatchStood) {
            return FailureEnd(session, *front_end);
        }
        ShowMsg(session, " Try again. Try count = %d\n", failed_attempts);
        front_end->ReportAttemptStep(failed_attempts, "waiting to retry");
        run.attempt = failed_attempts + 1;
        PauseBeforeRetry(session, node_gone);
        if (!session.ThreadRunning.load()) {
            return CancelEnd(session, *front_end, UpdateEnd::kCancelled, run.erasing_begun);
        }
    }
}

void StartUpdateWorker(const std::shared_ptr<AdapterSession> &session,
                       std::shared_ptr<FrontEnd> front_end) {
    session->ThreadRunning.store(true);
    front_end->UpdateStarted();
    try {
        // The thread holds its own references to the session and the front end, so both
        // outlive the worker's last posted change even if their owner lets go first.
        std::thread([session, front_end]() mutable {
            RunUpdateWorker(*session, front_end);
            front_end.reset();
            CountWorkerEnd(*session);
        }).detach();
    } catch (const std::system_error &) {
        // No thread could be started: nothing runs, so the update has ended at once.
        session->ThreadRunning.store(false);
        front_end->UpdateEnded(UpdateEnd::kNone);
    }
}

void CancelUpdate(AdapterSession &session) {
    session.ThreadRunning.store(false);
    // Sleeps until the worker clears the flag and wakes it; no polling.
    while (session.UpdateFirmwareRunning.load()) session.UpdateFirmwareRunning.wait(true);
}

unsigned UpdateWorkersEnded(const AdapterSession &session) {
    std::lock_guard lock(session.WorkerEndsMutex);
    return session.WorkerEndsCount;
}

bool WaitForUpdateWorkersEnded(AdapterSession &session, unsigned count,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(session.WorkerEndsMutex);
    return session.WorkerEndsChanged.wait_for(lock, timeout,
                                              [&] { return session.WorkerEndsCount >= count; });
}

}  // namespace tornelvox
