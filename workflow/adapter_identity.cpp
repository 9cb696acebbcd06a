// The update worker's question after an unplug: is the adapter at the port now the one the
// update began with?
#include <optional>
#include <string>

#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "serial/outside_text.h"
#include "workflow/update_run.h"

namespace tornelvox::update_run {

namespace {

// Which adapter answers at the port after an unplug, as far as can be told.
enum class Identity { kSame, kAnother, kUnknown };

// After an unplug: is the adapter at the port now the one this update began with? Its USB serial
// number decides where either adapter's device has one; otherwise a valid name page with
// another address than this update's, on an adapter this update has not written a name page
// to, is another adapter's, and one with this update's address is the same adapter's.
Identity AdapterAtPort(const UpdateRun &run, bool page_found, const std::string &serial_now) {
    const AdapterSession &session = run.session;
    if (!run.usb_serial.empty() || !serial_now.empty()) {
        return serial_now == run.usb_serial ? Identity::kSame : Identity::kAnother;
    }
    if (!run.trusted) return Identity::kSame;  // nothing of an earlier adapter to mix up
    if (!page_found) return Identity::kUnknown;
    if (session.LastNamePageSearch.valid[0].address == *run.trusted) return Identity::kSame;
    return run.name_page_written ? Identity::kUnknown : Identity::kAnother;
}

}  // namespace

std::optional<AttemptEnd> EstablishAdapter(UpdateRun &run, bool page_found) {
    AdapterSession &session = run.session;
    using Kind = AddressQuestion::Kind;
    // Nothing read: the next attempt reads again before it may erase.
    if (!session.LastNamePageSearch.read) return AttemptEnd::kFailed;
    const std::string serial_now = UsbSerialNumber(session.Settings.SysfsRoot, session.ComPortName);
    const Identity identity = AdapterAtPort(run, page_found, serial_now);
    if (identity == Identity::kSame) {
        run.identity_in_doubt = false;
        return std::nullopt;
    }
    bool chosen = false;
    if (identity == Identity::kAnother) {
        const std::string now =
            session.LastNamePageSearch.valid.empty()
                ? std::string("it has no stored BT address")
                : "its BT address is " +
                      FormatBtAddress(session.LastNamePageSearch.valid[0].address);
        const std::string first = run.trusted ? "has " + FormatBtAddress(*run.trusted)
                                              : std::string("had no address read");
        ShowMsg(session,
                " Another adapter is at %s now: %s; the adapter this update began with %s. Nothing "
                "is erased unless you say which address this adapter is to keep.\n",
                PrintableText(session.ComPortName).c_str(), now.c_str(), first.c_str());
        chosen = AskForAddress(run,
                               "Another adapter is at the port now, not the one this update "
                               "began with. Choose the address this adapter is to keep: its own "
                               "if it has one.",
                               Kind::kAnotherAdapter);
        if (chosen) {
            // The update goes on with this adapter, which it has not written anything to yet.
            run.usb_serial = serial_now;
            run.name_page_written = false;
            run.erasing_begun = false;
            run.attempts_without_page = 0;
        }
    } else {
        ShowMsg(session,
                " Cannot tell whether the adapter at %s is the one this update began with: neither "
                "a USB serial number nor its name page tells.\n",
                PrintableText(session.ComPortName).c_str());
        chosen = AskForAddress(run,
                               "The adapter was unplugged during the update, and nothing tells "
                               "whether the adapter at the port now is the same one.",
                               Kind::kAdapterMayDiffer);
    }
    if (!chosen) return AttemptEnd::kNoAddress;
    run.identity_in_doubt = false;
    return AttemptEnd::kSucceeded;
}

}  // namespace tornelvox::update_run
