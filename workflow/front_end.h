// What the workflows tell and ask the front end that drives them (the main window, the
// command-line program, a test): the message log, what happened (an update started or ended, the
// settings were read or written), the address question, the question whether to erase without an
// address backup, and the update's progress. Each front end shows what happened as it will: the
// window in its buttons and dialog, the command line in its lines, or not at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "firmware/image_read_back.h"
#include "firmware/update_progress.h"
#include "serial/bt_address.h"
#include "settings/settings_transfer.h"
#include "workflow/adapter_session.h"
#include "workflow/check_advice.h"

namespace tornelvox {

struct AdapterSession;

// One address the user may give the adapter when the update has none it can trust.
struct AddressCandidate {
    BtAddress address{};
    std::string origin;            // where it comes from, in words ("address backup", ...)
    std::string saved_at;          // local time it was saved, for a backup record; else empty
    std::string port;              // port it was read on, for a backup record; else empty
    bool same_usb_device = false;  // the backup's USB serial number is this port's device's
    // For a backup record: what the port's device was when it was saved, in DeviceDescription's
    // words ("FTDI FT232R USB UART, serial A50285BI"); for a record older than those words, its
    // USB serial number in the same words ("USB device, serial A50285BI"); else empty.
    std::string device = {};
};

// The question an update asks before it would erase an adapter whose own address it could not
// read, or that may not be the adapter it began with: which address the adapter is to keep.
struct AddressQuestion {
    std::string port;                          // the adapter's port
    std::string reason;                        // why the update cannot go on by itself, in words
    std::vector<AddressCandidate> candidates;  // newest and most likely first
    enum class Kind {
        kAddressNotRead,    // no address of this adapter could be read (or two differ)
        kAdapterMayDiffer,  // the adapter was unplugged, and nothing tells whether the one at
                            // the port now is the same: the update's address is offered marked
                            // as the one from before the unplug
        kAnotherAdapter,    // another adapter is at the port now: its own address (if it has
                            // one) comes first, then the first adapter's, marked as such
    };
    // Answers given in advance (the command line's --address, --new-address) were meant for
    // the adapter the update began with, and answer only kAddressNotRead.
    Kind kind = Kind::kAddressNotRead;
};

struct AddressAnswer {
    enum class Kind {
        kNoAnswer,        // nobody answered (none could ask, the question was closed or timed out)
        kRefused,         // the user chose not to go on
        kCandidate,       // the user picked candidates[index]
        kBuiltInAddress,  // the user chose the built-in default: a new address for the adapter
        kGivenAddress,    // the user gave an address of their own (address), offered or not
    };
    Kind kind = Kind::kNoAnswer;
    std::size_t index = 0;
    BtAddress address{};  // for kGivenAddress
};

// The question an update asks before it would erase an adapter whose address it could not put
// in the address backup: erased, the adapter's address would live only in this program's memory
// (and its log) until the update writes it back, and be lost if the update never gets there.
struct UnsavedAddressQuestion {
    std::string port;     // the adapter's port
    BtAddress address{};  // the address the adapter is to keep
    std::string reason;   // why the backup could not be written, in the system's words
};

// How far the running update has come: attempt 1 to 10, and the flash programming's report.
// A retried attempt starts again from erasing.
struct UpdateProgress {
    int attempt = 1;
    UpdateStage stage = UpdateStage::kErasing;
    int done = 0;                                     // steps of this stage finished
    int total = 0;                                    // steps of this stage in all
    int verifying_total = kCheckValueVerifyingSteps;  // steps the verifying stage has
    // Seconds this attempt's programming has left, as the update worker estimates them from
    // what each remaining step costs (see TimeLeftEstimate); negative while unknown.
    double seconds_left = -1.0;
};

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // One text of the message log, as ShowMsg formatted it. Any thread; must not block on the
    // line. Reached through ShowMsg once RouteMessagesTo names this front end for a session.
    virtual void AddMessage(const std::string &text) { (void)text; }

    // ---- What happened. Each report comes after the messages logged before it, on the thread
    // named; none may block on the line, and a front end that shows nothing of it ignores it.

    // The Check logged a line that tells the user to take action (on the Check's thread, right
    // after that line). The window has a button for each; the command line names its command.
    virtual void ActionAdvised(AdvisedAction action) { (void)action; }

    // The Update action started the update worker (StartUpdateWorker, on the caller's thread).
    virtual void UpdateStarted() {}

    // The update ended so: on the worker's thread at its end, once ThreadRunning is clear and
    // what it found is the session's to read; kNone when no worker thread could be started.
    virtual void UpdateEnded(UpdateEnd end) { (void)end; }

    // The Setting action passed its version gate and is about to read the adapter's settings,
    // on the thread that runs it.
    virtual void SettingsReading() {}

    // The Setting action wrote the changed settings so, on the thread that wrote them, after the
    // verdict's log line.
    virtual void SettingsApplied(const SettingsWritten &written) { (void)written; }

    // Asks the user which address the adapter is to keep. Called on the update worker's thread;
    // blocks until the user answers, the question is closed, or the front end gives up waiting.
    // A front end that cannot ask answers kNoAnswer, which erases nothing.
    virtual AddressAnswer AskForAddress(const AddressQuestion &question) {
        (void)question;
        return {};
    }

    // Asks whether the update may erase the adapter although the address it is to keep is not
    // in the address backup. Called on the update worker's thread; blocks like AskForAddress.
    // True only when the user, or an option given for it, says to go on; a front end that
    // cannot ask answers false, which erases nothing.
    virtual bool EraseWithoutBackup(const UnsavedAddressQuestion &question) {
        (void)question;
        return false;
    }

    // The update's progress, after each step of flash programming. Called on the update
    // worker's thread; must return at once.
    virtual void ReportProgress(const UpdateProgress &progress) { (void)progress; }

    // The step an attempt of the update has reached outside flash programming, in words:
    // "entering the boot loader" and "reading the BT address" as attempt begins, "waiting to
    // retry" in the pause after it failed. Called on the update worker's thread; must return
    // at once.
    virtual void ReportAttemptStep(int attempt, const std::string &step) {
        (void)attempt;
        (void)step;
    }

    // How the update is to prove what it wrote: by the check value (the default), or by reading
    // the whole image back as well, which the user asks for. Called on the update worker's
    // thread before each attempt's programming.
    virtual ImageVerification UpdateVerification() const { return ImageVerification::kCheckValue; }
};

// Sends every message session logs with ShowMsg to front_end's AddMessage, from any thread;
// nullptr sends them nowhere. The session's sink holds front_end for as long as it is routed
// there.
void RouteMessagesTo(AdapterSession &session, std::shared_ptr<FrontEnd> front_end);

}  // namespace tornelvox
