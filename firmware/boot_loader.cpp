// Boot loader entry and the read of the adapter's name page.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "serial/outside_text.h"

namespace tornelvox {

namespace {

constexpr int kNewNamePageVersion = 0x300;

// The name page holds the address in bytes 0 to 5 and the product name from byte 6 on.
constexpr std::size_t kAddressInReply = kPageInReply;
constexpr std::size_t kNameInReply = kPageInReply + 6;
constexpr std::size_t kLongestName = 14;  // "Tornelvox(DAB)"
constexpr char kNameStart[2] = {'T', 'o'};

// Reads the name page at `at`. The exchange's failure when it failed; otherwise usable, with
// `page` filled in when the page is valid.
ExchangeResult ReadNamePage(FirmwareSession &session, std::uint32_t at,
                            std::optional<StoredNamePage> &page) {
    page.reset();
    ExchangeResult read = ReadPage(session, at);
    if (!read) return read;
    // The name and the address count only when this reply delivered them: the reply holds only
    // the bytes that arrived.
    const std::span<const unsigned char> reply = read.reply;
    if (reply.size() < kNameInReply + 2 || reply[kNameInReply] != kNameStart[0] ||
        reply[kNameInReply + 1] != kNameStart[1]) {
        return read;
    }
    StoredNamePage found;
    found.at = at;
    std::copy_n(reply.begin() + kAddressInReply, found.address.size(), found.address.begin());
    for (std::size_t i = kNameInReply; i < reply.size() && i < kNameInReply + kLongestName; ++i) {
        if (reply[i] < 0x20 || reply[i] > 0x7E) break;
        found.name += static_cast<char>(reply[i]);
    }
    page = found;
    return read;
}

constexpr const char *kEnteringBootLoader = "entering the boot loader";
constexpr const char *kReadingAddress = "reading the BT address";

// Set2Boot's steps; Set2Boot records the reason of their failure.
StepResult EnterBootLoader(FirmwareSession &session) {
    ExchangeResult probe = SendCOMM(session, kCmdProbe);
    if (!probe) {
        if (session.ForeignReply) {
            // Not the adapter's chip: no reset, no boot loader, no page frame goes there.
            ShowMsg(session, " The device on %s does not answer like the adapter.\n",
                    PrintableText(session.ComPortName).c_str());
            return StepResult::Failed(kFailProbe, "the device on " +
                                                      PrintableText(session.ComPortName) +
                                                      " does not answer like the adapter")
                .Within(kEnteringBootLoader);
        }
        // The chip may be running its firmware rather than waiting in the boot loader: a reset
        // brings it back to the point where it answers the probe.
        ReBootSystem(session);
        SetParameters(session, 115200);
        probe = SendCOMM(session, kCmdProbe);
        if (!probe) {
            return StepResult::Failed(
                       kFailProbe,
                       "the boot loader did not answer, also after a reset (" + probe.text + ")")
                .Within(kEnteringBootLoader);
        }
    }
    if (!SendCOMM(session, kCmdHandshake)) {
        // The recovery bursts wake a boot loader that missed the first handshake.
        SendCOMM(session, kCmdHandshakeBurstBeforeWake);
        SendCOMM(session, kCmdWakeUp);
        SendCOMM(session, kCmdHandshakeBurstAfterWake);
        const ExchangeResult handshake = SendCOMM(session, kCmdHandshake);
        if (!handshake) {
            return StepResult::Failed(kFailHandshake,
                                      "the boot loader did not answer its handshake, also after "
                                      "waking it (" +
                                          handshake.text + ")")
                .Within(kEnteringBootLoader);
        }
    }
    const ExchangeResult enter = SendCOMM(session, kCmdEnterBootLoader);
    if (!enter) {
        return StepResult::Failed(
                   enter.code,
                   "the boot loader did not take the request to start (" + enter.text + ")")
            .Within(kEnteringBootLoader);
    }
    return StepResult::Done();
}

}  // namespace

StepResult Set2Boot(FirmwareSession &session) {
    return Recorded(session, EnterBootLoader(session));
}

StepResult GetID(FirmwareSession &session, int copy_flag) {
    ShowMsg(session, " Check Device ...\n");
    session.LastNamePageSearch = {};
    const std::uint32_t implied =
        session.CurVerNum < kNewNamePageVersion ? kOldNamePageAddress : kNamePageAddress;
    const std::uint32_t other =
        implied == kOldNamePageAddress ? kNamePageAddress : kOldNamePageAddress;

    std::optional<StoredNamePage> page;
    const ExchangeResult read = ReadNamePage(session, implied, page);
    if (!read) return StepResult::Failed(read.code, read.text).Within(kReadingAddress);
    session.LastNamePageSearch.read = true;
    if (page) session.LastNamePageSearch.valid.push_back(*page);
    // A version that was not read from this adapter may be another adapter's, and an update that
    // never finished may have left the page only at the other place: look there too.
    if (!page || !VersionKnown(session)) {
        if (ReadNamePage(session, other, page) && page)
            session.LastNamePageSearch.valid.push_back(*page);
    }

    if (session.LastNamePageSearch.valid.empty()) {
        ShowMsg(session, "\t Device has NO stored BT address. \n");
        return StepResult::Failed(kFailNone, "the adapter holds no stored BT address")
            .Within(kReadingAddress);
    }
    if (session.LastNamePageSearch.Conflict()) {
        const StoredNamePage &first = session.LastNamePageSearch.valid[0];
        const StoredNamePage &second = session.LastNamePageSearch.valid[1];
        ShowMsg(session,
                "\t Device has two different stored BT addresses: %s at %05X and %s at %05X.\n",
                FormatBtAddress(first.address).c_str(), static_cast<unsigned>(first.at),
                FormatBtAddress(second.address).c_str(), static_cast<unsigned>(second.at));
        return StepResult::Failed(kFailNone, "the adapter holds two different stored BT addresses")
            .Within(kReadingAddress);
    }
    const StoredNamePage &found = session.LastNamePageSearch.valid[0];
    if (copy_flag == 1) session.BT_ADD = found.address;
    ShowMsg(session, "\t Device BT address : %X%X%X\n", session.BT_ADD[1] & 0x0F,
            session.BT_ADD[0] >> 4, session.BT_ADD[0] & 0x0F);
    return StepResult::Done();
}

}  // namespace tornelvox
