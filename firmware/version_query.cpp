// The firmware version query: "/v" answered by a text holding "KQ Version" and three digits.
#include <algorithm>
#include <cstring>

#include "firmware/emulator_marker.h"
#include "firmware/firmware_update.h"

namespace tornelvox {

namespace {

constexpr char kMarker[] = "KQ Version";
constexpr int kMarkerLength = 10;
constexpr int kDigitsOffset = 13;  // the digits follow the marker after three separator bytes

// Tries every start p with p + length <= size: a size of 12 and a length of 10 tries p 0 to 2, and
// a size below length finds nothing.
bool Holds(const unsigned char *bytes, int size, const char *text, int length) {
    for (int p = 0; p + length <= size; ++p) {
        if (std::memcmp(bytes + p, text, static_cast<std::size_t>(length)) == 0) return true;
    }
    return false;
}

}  // namespace

StepResult ReadFirmwareVersion(FirmwareSession &session) {
    // Ver stays "000" unless this reply yields a version, so a failed query leaves no digits from
    // an earlier one.
    std::fill_n(session.Ver, 3, '0');
    // The record names the current port and hang-up count, with emulated and version_read false
    // until this reply proves them. VersionKnown and ImageMayUpdateAdapter later compare it with
    // the session, so a record taken on another port or before a hang-up counts for nothing.
    session.QueriedAdapter = {session.ComPortName, false, false, session.HangupsSeen.load()};
    const ExchangeResult answered = SendCOMM(session, kCmdQueryVersion);
    if (!answered) return StepResult::Failed(answered.code, answered.text);

    // Only bytes this reply delivered count, and the digits must lie within them too.
    const unsigned char *reply = answered.reply.data();
    const int delivered = static_cast<int>(answered.reply.size());
    session.QueriedAdapter.emulated =
        Holds(reply, delivered, kEmulatorMarker, kEmulatorMarkerLength);
    // Both the marker and the digits must lie within the delivered bytes: with 20 bytes delivered,
    // p runs 0 to 4, and the digits lie at bytes 17 to 19 at most.
    for (int p = 0; p + kDigitsOffset + 3 <= delivered; ++p) {
        if (std::memcmp(reply + p, kMarker, kMarkerLength) != 0) continue;
        std::memcpy(session.Ver, reply + p + kDigitsOffset, 3);
        session.CurVerNum = GetVerNum(session.Ver);
        session.QueriedAdapter.version_read = true;
        return StepResult::Done();
    }
    return StepResult::Failed(kFailNone, "the adapter's reply held no firmware version");
}

unsigned char CheckFMVersion(FirmwareSession &session) {
    if (!ReadFirmwareVersion(session)) return 0;
    ShowMsg(session, " Device Firmware Version = %03X\n", session.CurVerNum);
    ShowMsg(session, " Available Firmware for update = %03X\n", VerNum);
    return 1;
}

bool VersionKnown(const FirmwareSession &session) {
    return session.QueriedAdapter.version_read &&
           session.QueriedAdapter.port == session.ComPortName;
}

bool ImageMayUpdateAdapter(const FirmwareSession &session) {
    return kVendorImage ||
           (session.QueriedAdapter.emulated && session.QueriedAdapter.port == session.ComPortName &&
            session.QueriedAdapter.hangups == session.HangupsSeen.load());
}

// Records port, hang-up count and emulation like ReadFirmwareVersion, but leaves Ver, CurVerNum
// and version_read as they were.
bool IdentifyAdapterQuietly(FirmwareSession &session) {
    const ExchangeResult answered = SendCOMM(session, kCmdQueryVersion);
    session.QueriedAdapter.port = session.ComPortName;
    session.QueriedAdapter.hangups = session.HangupsSeen.load();
    session.QueriedAdapter.emulated =
        answered && Holds(answered.reply.data(), static_cast<int>(answered.reply.size()),
                          kEmulatorMarker, kEmulatorMarkerLength);
    return answered.usable;
}

}  // namespace tornelvox
